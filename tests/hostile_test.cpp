// Hostile inputs run by the built tool: each small input costs a small run or one clear refusal,
// with its message and exit status, and never blocks.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tool_util.h"

namespace fs = std::filesystem;

namespace {

// Second value is the record count, third the number of columns, last the number of
// quasi-identifiers: 8 records of 3 columns, of which 2 are quasi-identifiers. The lattice test
// below fills the same positions from its own sizes, so the two layouts must change together.
const char* kConf = "2\n8\n3\nrecords.txt\ndomain.txt\nhierarchy.txt\noutput.txt\n0.5\n1\n2\n";
const char* const kRecords = kTinyRecords;
const char* const kHierarchy = kTinyHierarchy;

// Gives a test a small valid input set in `dir`, so that a case spoils one file and a refusal can
// come only from that file. The tests call SetUp() again for each row of their tables, which puts
// the four input files back before the next one is spoiled.
class Hostile : public ToolDir {
 protected:
  void SetUp() override {
    ToolDir::SetUp();
    dir = tmp / "work";
    fs::create_directories(dir);
    put("conf.txt", kConf);
    put("records.txt", kRecords);
    put("domain.txt", "4 2 2\n");
    put("hierarchy.txt", kHierarchy);
  }
  // Removes the name before writing, because an earlier case may have left something else there.
  // Opening a leftover FIFO for writing would block with no reader, a directory could not be
  // opened as a file, and a symlink would send the text to its target. remove_all deletes a
  // symlink itself, not what it points to.
  void put(const std::string& name, const std::string& text) {
    fs::remove_all(dir / name);
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // mkfifo fails when the name exists, so the regular file goes first. The ASSERT ends only this
  // helper; the calling test carries on.
  void fifo(const std::string& name) {
    fs::remove_all(dir / name);
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
  }
  fs::path dir;
};

// A FIFO with no writer, a directory and a device, each where a file is read: refused by name
// and kind before anything is read, by the run and by every subcommand that reads it.
TEST_F(Hostile, FilesThatAreNotRegularAreRefusedBeforeReading) {
  // An empty `args` stands for the plain run; otherwise the first argument is the subcommand.
  struct Case {
    const char* name;
    const char* file;
    std::string kind;  // "fifo", "dir", or a device path to link to
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"records FIFO, run", "records.txt", "fifo", {},
       "records.txt: is a FIFO (named pipe), not a regular file; only regular files are read\n"},
      {"records FIFO, check", "records.txt", "fifo", {"check"},
       "records.txt: is a FIFO (named pipe), not a regular file; only regular files are read\n"},
      {"records FIFO, report", "records.txt", "fifo", {"report"},
       "records.txt: is a FIFO (named pipe), not a regular file; only regular files are read\n"},
      {"records FIFO, compare", "records.txt", "fifo", {"compare"},
       "records.txt: is a FIFO (named pipe), not a regular file; only regular files are read\n"},
      {"hierarchy directory", "hierarchy.txt", "dir", {},
       "hierarchy.txt: is a directory, not a regular file; only regular files are read\n"},
      {"domain device", "domain.txt", "/dev/zero", {},
       "domain.txt: is a character device, not a regular file; only regular files are read\n"},
      {"output FIFO, check", "output.txt", "fifo", {"check"},
       "output.txt: is a FIFO (named pipe), not a regular file; only regular files are read\n"},
      {"output FIFO, report", "output.txt", "fifo", {"report"},
       "output.txt: is a FIFO (named pipe), not a regular file; only regular files are read\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    // Each branch clears the regular file that SetUp() wrote, since neither a directory nor a
    // symlink can be created over an existing name.
    if (c.kind == "fifo")
      fifo(c.file);
    else if (c.kind == "dir")
      fs::remove(dir / c.file), fs::create_directory(dir / c.file);
    else
      fs::remove(dir / c.file), fs::create_symlink(c.kind, dir / c.file);
    const std::vector<std::string>& args = c.args;
    ChildRun r = tool(dir, args);
    // Opening a FIFO for reading waits until a writer appears, and /dev/zero never reaches an end,
    // so a tool that read before checking the file's kind would show up here as a timeout.
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(r.status, 1) << c.name << "\n" << out << err;
    // The plain run reports its refusal on standard output, the subcommands on standard error.
    const std::string& said = args.empty() ? out : err;
    EXPECT_NE(said.find(c.message), std::string::npos) << c.name << "\n" << out << err;
  }
}

TEST_F(Hostile, NulBytesInTheInputsAreErrorsWithTheirPosition) {
  struct Case {
    const char* file;
    // Texts with a NUL are built with an explicit length, because a string made from a plain
    // literal stops at the first NUL. The length must match the literal: 6 bytes for the first
    // records line and 10 for the second, NUL included, give 16.
    std::string text;
    const char* message;
  } cases[] = {
      {"records.txt", std::string("0 0 1\n1 \0junk 0\n", 16) + "1 1 0\n2 0 1\n3 0 0\n3 1 0\n2 1 1\n0 1 0\n",
       "records.txt: line 2, column 3: a NUL byte; the file must be plain text\n"},
      // After the last value that is read, too.
      {"records.txt", kRecords + std::string("\0", 1),
       "records.txt: line 9, column 1: a NUL byte; the file must be plain text\n"},
      {"domain.txt", std::string("4 2 2\0\n", 7),
       "domain.txt: line 1, column 6: a NUL byte; the file must be plain text\n"},
      {"hierarchy.txt", std::string(kHierarchy) + std::string("\0", 1),
       "hierarchy.txt: line 11, column 1: a NUL byte; the file must be plain text\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    put(c.file, c.text);
    ChildRun r = tool(dir, {});
    EXPECT_EQ(r.status, 1) << c.file;
    // Compares the whole output, so a second message or any progress text would fail too.
    EXPECT_EQ(out, c.message) << c.file;
  }
}

// Full-space lattices whose worst case needs more memory than any machine has, or builds more
// vectors than a search may, are refused before the search (the census's lattice runs as always:
// see the differential tests).
TEST_F(Hostile, FullSpaceRefusesALatticeTooLargeBeforeSearching) {
  // Every quasi-identifier gets the same number of levels, which gives the figures a closed form.
  // An attribute is either left out or at one of its levels, so the non-empty sets hold (levels +
  // 1)^q - 1 vectors in 2^q - 1 sets: 3^16 - 1 = 43046720 in 65535 for the second row.
  struct Case {
    int q, levels, records;
    const char* size;  // the message's figures
  } cases[] = {
      {8, 30, 10, "holds up to 852891037440 level vectors in 255 attribute sets (the product of "
                  "the level counts is 656100000000)"},
      {16, 2, 4, "holds up to 43046720 level vectors in 65535 attribute sets (the product of "
                 "the level counts is 65536); a search builds at most 4194304"},
      {40, 2, 4, "holds up to 1.22e+19 level vectors in 1099511627775 attribute sets (the "
                 "product of the level counts is 1099511627776)"},
  };
  for (const Case& c : cases) {
    SetUp();
    std::string conf = formatMessage("2\n%d\n%d\nrecords.txt\ndomain.txt\nhierarchy.txt\n"
                                     "output.txt\n0.5\n1\n%d\n",
                                     c.records, c.q + 1, c.q);
    std::string domain, hierarchy, lines, records;
    for (int a = 0; a < c.q; ++a) {
      domain += "1 ";
      hierarchy += std::to_string(c.levels) + "\n";
      // A chain from each level to the next, one line per step, so an attribute with 30 levels has
      // 29 lines. The total written before these lines must agree: 8 x 29 = 232 in the first row.
      for (int b = 0; b + 1 < c.levels; ++b) lines += formatMessage("%d %d 0 %d 0\n", a, b, b + 1);
    }
    for (int i = 0; i < c.records; ++i) {
      for (int a = 0; a < c.q; ++a) records += "0 ";
      // The last column alternates between 0 and 1, matching the 2 that ends the domain line.
      records += std::to_string(i % 2) + "\n";
    }
    put("conf.txt", conf);
    put("domain.txt", domain + "2\n");
    put("hierarchy.txt", hierarchy + "1\n" + std::to_string(c.q * (c.levels - 1)) + "\n" + lines);
    put("records.txt", records);
    ChildRun r = tool(dir, {"--algorithm", "full-space"});
    EXPECT_EQ(r.status, 1) << c.q;
    const std::string want = "hierarchy.txt: the full-space lattice of " + std::to_string(c.q) +
                             " quasi-identifiers " + c.size;
    // Only the start is compared, as the text after the figures differs between rows.
    EXPECT_EQ(out.compare(0, want.size(), want), 0) << out;
    EXPECT_NE(out.find("nothing was searched. Choose another driver (--algorithm top-down, "
                       "progressive, hierarchical or random).\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(dir / "debug.txt")) << "the search began";
  }
}

}  // namespace
