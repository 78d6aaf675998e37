#include "check.h"

#include <unistd.h>

#include <filesystem>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// The tiny example: attribute 0 has codes 0..3 paired at level 1 under one root at level 2,
// attribute 1 has codes 0..1 under a root at level 1, attribute 2 is sensitive; k = 2, alpha 0.5.
const char* const kHierarchy = kTinyHierarchy;
const char* const kRecords = kTinyRecords;
// What the top-down driver publishes for it: four groups of two.
const char* kPublished = "0:0 0:1 1\n1:0 0:1 0\n1:0 0:1 0\n1:1 0:0 1\n1:1 0:0 0\n1:1 1:0 0\n"
                         "1:1 1:0 1\n0:0 0:1 0\n";

CheckResult runCheck(const std::string& table, const std::string& records = kRecords) {
  Config c = makeConfig(2, 0.5, 8, 3);
  DataSet d = makeData(c, "4 2 2", records);
  GeneralizedAllTable t = makeTable(c, kHierarchy);
  return check_table(c, d, t, "output.txt", table);
}

// Replaces line `n` (from 1) of a text; an empty replacement drops the line.
std::string withLine(const std::string& text, int n, const std::string& line) {
  std::string out;
  size_t pos = 0;
  for (int i = 1; pos < text.size(); ++i) {
    size_t end = text.find('\n', pos) + 1;
    out += i == n ? (line.empty() ? "" : line + "\n") : text.substr(pos, end - pos);
    pos = end;
  }
  return out;
}

TEST(Check, PassesAFaithfulTableAndGivesItsFigures) {
  CheckResult r = runCheck(kPublished);
  EXPECT_EQ(r.breaches, 0);
  EXPECT_EQ(r.records, 8);
  EXPECT_EQ(r.stats.groups, 4);
  EXPECT_EQ(r.stats.smallestGroup, 2);
  EXPECT_EQ(r.stats.shareSensitive, 1);
  EXPECT_EQ(r.stats.shareRecords, 2);
  EXPECT_EQ(check_formatReport(r),
            "Checked output.txt (k = 2, alpha = 0.5, bound ceiling(n x alpha))\n"
            "Records: 8\nGroups: 4\nSmallest group: 2\nLargest sensitive share: 0.5000 (1 of 2)\n"
            "Highest re-identification risk (prosecutor, 1 / smallest group): 0.5000\n"
            "Average re-identification risk (groups / records): 0.5000\n"
            "Records in groups of fewer than 10: 8 (100.00%)\n"
            "Breaches: 0\n"
            "Passed: every cell is its record's value and every group is (alpha, k)-anonymous, "
            "at most ceiling(n x alpha) sensitive records per group of n.\n");
  // Every byte is read: CRLF line ends are bytes outside the form, a breach on every line (and
  // no line is left to form a group).
  std::string crlf;
  for (char ch : std::string(kPublished)) crlf += ch == '\n' ? "\r\n" : std::string(1, ch);
  CheckResult broken = runCheck(crlf);
  EXPECT_EQ(broken.breaches, 8);
  EXPECT_EQ(broken.stats.groups, 0);
}

TEST(Check, NamesTheFirstBreachOfHandBrokenTables) {
  // Record 4 made sensitive, in the record file and in the table alike.
  std::string moreSensitive = withLine(kRecords, 5, "3 0 1");
  struct Case {
    const char* name;
    std::string table;
    std::string records;
    long long breaches;
    const char* first;
  } cases[] = {
      {"wrong label level", withLine(kPublished, 4, "1:2 0:0 1"), kRecords, 3,
       "output.txt: line 4, column 1: cell 1:2, but record 3's value 2 raised 2 levels is 0:2"},
      {"wrong value at the right level", withLine(kPublished, 2, "0:0 0:1 0"), kRecords, 2,
       "output.txt: line 2, column 1: cell 0:0, but record 1's value 1 raised 0 levels is 1:0"},
      {"group of k - 1", withLine(kPublished, 8, "0:0 1:0 0"), kRecords, 2,
       "output.txt: group 0:0 0:1 (first on line 1): 1 record, fewer than k = 2"},
      {"one sensitive record too many", withLine(kPublished, 5, "1:1 0:0 1"), moreSensitive, 1,
       "output.txt: group 1:1 0:0 (first on line 4): 2 sensitive of 2 records, more than "
       "ceiling(2 x alpha) = 1"},
      {"missing line", withLine(kPublished, 8, ""), kRecords, 2,
       "output.txt: line 8 is missing: records.txt has 8 records"},
      {"extra line", kPublished + std::string("0:0 0:1 0\n"), kRecords, 1,
       "output.txt: line 9: one line more than the 8 records of records.txt"},
      {"sensitive value changed", withLine(kPublished, 1, "0:0 0:1 0"), kRecords, 1,
       "output.txt: line 1, column 3: sensitive value '0', but record 0 holds 1"},
      {"level above the top", withLine(kPublished, 6, "1:1 0:2 0"), kRecords, 3,
       "output.txt: line 6, column 2: cell 0:2 has level 2, outside the levels 0 .. 1 of "
       "attribute 1"},
      {"not a cell", withLine(kPublished, 3, "1:0 0-1 0"), kRecords, 2,
       "output.txt: line 3, byte 6 (field 2): '-'; a line holds only cells V:L and the "
       "sensitive code, in decimal digits, separated by single blanks"},
      // Every byte is read: a NUL does not end the cell or the line, and a number has one
      // spelling. A line that breaks the form is one breach and leaves its group one short.
      {"NUL inside a cell", withLine(kPublished, 2, std::string("1\0junk:0 0:1 0", 14)),
       kRecords, 2,
       "output.txt: line 2, byte 2 (field 1): a NUL byte; a line holds only cells V:L and the "
       "sensitive code, in decimal digits, separated by single blanks"},
      {"NUL after the sensitive code", withLine(kPublished, 2, std::string("1:0 0:1 0\0junk", 14)),
       kRecords, 2,
       "output.txt: line 2, byte 10 (field 3): a NUL byte; a line holds only cells V:L and the "
       "sensitive code, in decimal digits, separated by single blanks"},
      {"carriage return", withLine(kPublished, 2, "1:0 0:1 0\r"), kRecords, 2,
       "output.txt: line 2, byte 10 (field 3): a carriage return; a line holds only cells V:L "
       "and the sensitive code, in decimal digits, separated by single blanks"},
      {"tab between cells", withLine(kPublished, 2, "1:0\t0:1 0"), kRecords, 2,
       "output.txt: line 2, byte 4 (field 1): a tab; a line holds only cells V:L and the "
       "sensitive code, in decimal digits, separated by single blanks"},
      {"two blanks", withLine(kPublished, 2, "1:0  0:1 0"), kRecords, 2,
       "output.txt: line 2, byte 5 (field 2): a blank where a field begins; fields are "
       "separated by single blanks"},
      {"blank at the end", withLine(kPublished, 2, "1:0 0:1 0 "), kRecords, 2,
       "output.txt: line 2, byte 10 (field 4): the line ends in a blank; fields are separated "
       "by single blanks"},
      {"leading zero", withLine(kPublished, 2, "01:0 0:1 0"), kRecords, 2,
       "output.txt: line 2, column 1: '01:0' is not a cell V:L"},
      {"sensitive code with a leading zero", withLine(kPublished, 2, "1:0 0:1 00"), kRecords, 1,
       "output.txt: line 2, column 3: sensitive value '00', but record 1 holds 0"},
      {"no line end after the last line",
       std::string(kPublished).substr(0, std::string(kPublished).size() - 1), kRecords, 1,
       "output.txt: line 8: the last line has no line end; every line ends in one"},
      {"too few fields", withLine(kPublished, 3, "1:0 0"), kRecords, 2,
       "output.txt: line 3: 2 fields, but a record has 2 cells V:L and the sensitive value"},
  };
  for (const Case& c : cases) {
    CheckResult r = runCheck(c.table, c.records);
    EXPECT_EQ(r.breaches, c.breaches) << c.name;
    ASSERT_FALSE(r.firstBreaches.empty()) << c.name;
    EXPECT_EQ(r.firstBreaches[0], c.first) << c.name;
  }
}

TEST(Check, ListsTheFirstBreachesAndCountsTheRest) {
  // Every record in a group of its own: eight groups below k; and three sensitive values
  // changed: eleven breaches, of which the first ten are named.
  const char* raw = "0:0 0:0 0\n1:0 0:0 1\n1:0 1:0 1\n2:0 0:0 1\n3:0 0:0 0\n3:0 1:0 0\n"
                    "2:0 1:0 1\n0:0 1:0 0\n";
  CheckResult r = runCheck(raw);
  EXPECT_EQ(r.breaches, 11);
  EXPECT_EQ(r.stats.smallestGroup, 1);
  ASSERT_EQ(r.firstBreaches.size(), 10u);
  std::string want = "Breaches: 11\n"
                     "  output.txt: line 1, column 3: sensitive value '0', but record 0 holds 1\n"
                     "  output.txt: line 2, column 3: sensitive value '1', but record 1 holds 0\n"
                     "  output.txt: line 3, column 3: sensitive value '1', but record 2 holds 0\n";
  const char* groups[] = {"0:0 0:0", "1:0 0:0", "1:0 1:0", "2:0 0:0", "3:0 0:0", "3:0 1:0",
                          "2:0 1:0"};
  for (int g = 0; g < 7; ++g)
    want += std::string("  output.txt: group ") + groups[g] + " (first on line " +
            std::to_string(g + 1) + "): 1 record, fewer than k = 2\n";
  want += "  ... and 1 more\nFailed: the table must not be published.\n";
  const std::string report = check_formatReport(r);
  EXPECT_NE(report.find(want), std::string::npos) << report;
}

class CheckDir : public ::testing::Test {
 protected:
  void SetUp() override {
    write("conf.txt", "2\n8\n3\nrecords.txt\ndomain.txt\nhierarchy.txt\nout.txt\n0.5\n1\n2\n");
    write("records.txt", kRecords);
    write("domain.txt", "4 2 2\n");
    write("hierarchy.txt", kHierarchy);
  }
  void write(const std::string& name, const std::string& text) { tmp.write(name, text); }
  TempDir tmp;
  fs::path dir = tmp.path;
};

TEST_F(CheckDir, ReadsTheFilesRelativeToTheDirectory) {
  try {
    check_directory(dir.string());
    FAIL() << "no error";
  } catch (const AlphakError& e) {
    EXPECT_EQ(std::string(e.what()),
              (dir / "out.txt").string() +
                  ": there is no anonymised table to check; run the tool with --write-output "
                  "first\n");
  }
  write("out.txt", kPublished);
  CheckResult r = check_directory(dir.string());
  EXPECT_EQ(r.breaches, 0);
  EXPECT_EQ(r.tableName, (dir / "out.txt").string());
}

// --stats figures worked out by hand; two of the four final tuples publish the same cells.
TEST(Stats, CountsPublishedGroupsNotTuples) {
  Config c = makeConfig(2, 0.5, 7, 3);
  GeneralizedAllTable t = makeTable(c, kHierarchy);
  EquivalenceClass f;
  // A: 0:1 1:0, three records. B: 1:1 0:0, two tuples of one record, published as one group
  // of two. C: 0:2 0:1, both attributes at their top level: two suppressed records.
  insertEqTupleIntoEqClass(f, makeTuple({{0, 1}, {1, 0}, {0, 0}}, {0, 1, 2}, {1, 0, 0}));
  insertEqTupleIntoEqClass(f, makeTuple({{1, 1}, {0, 0}, {0, 0}}, {3}, {1}));
  insertEqTupleIntoEqClass(f, makeTuple({{0, 2}, {0, 1}, {0, 0}}, {5, 6}, {0, 1}));
  insertEqTupleIntoEqClass(f, makeTuple({{1, 1}, {0, 0}, {0, 0}}, {4}, {0}));
  PublishedStats s = check_stats(f, c, t);
  EXPECT_EQ(s.records, 7);
  EXPECT_EQ(s.groups, 3);
  EXPECT_EQ(s.smallestGroup, 2);
  EXPECT_EQ(s.discernibility, 9 + 4 + 4);
  EXPECT_EQ(s.suppressed, 2);
  // Distortion: A 3 x (1/2 + 0) + B 2 x (1/2 + 0) + C 2 x (1 + 1) = 1.5 + 1 + 4.
  EXPECT_DOUBLE_EQ(s.distortion, 6.5);
  EXPECT_EQ(check_formatStats(s),
            "Statistics of the published table:\n"
            "  Groups: 3\n"
            "  Smallest group: 2\n"
            "  Average group size / k (C_avg): 1.1667\n"
            "  Discernibility (sum of squared group sizes): 17\n"
            "  Suppressed records (every quasi-identifier at the top): 2\n"
            "  Distortion: 6.5000\n"
            "  Groups breaking (alpha, k), at most ceiling(n x alpha) sensitive: 0\n"
            "  Highest re-identification risk (prosecutor, 1 / smallest group): 0.5000\n"
            "  Average re-identification risk (groups / records): 0.4286\n"
            "  Records in groups of fewer than 10: 7 (100.00%)\n");
  // Groups of 2, 2 and 3: below a risk size of 3 are the two groups of 2.
  EXPECT_EQ(check_stats(f, c, t, AlphaRule::kCeiling, ReleaseLabels(), 3).recordsAtRisk, 4);
  EXPECT_EQ(check_stats(f, c, t, AlphaRule::kCeiling, ReleaseLabels(), 2).recordsAtRisk, 0);
}

}  // namespace
