// What --write-output and import may write, through the built tool: never over an input, all or
// nothing, and no table of an earlier run left behind by a run that publishes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "compare.h"
#include "digest.h"
#include "runRecord.h"
#include "tool_util.h"

namespace fs = std::filesystem;

namespace {

// Gives the tests a private copy of the tiny example in work, and through imported() a labelled
// directory beside it. The checks read a run's streams from out and err, so they have to look at
// them before the next call of tool().
class Publish : public ToolDir {
 protected:
  void SetUp() override {
    ToolDir::SetUp();
    work = tmp / "work";
    copyExample("tiny", work);
  }
  // A working directory made by import, with labels.csv and sensitive.csv.
  fs::path imported() {
    // Six records, two of them hiv. Taken as one group that is 2 of 6, within alpha 0.5 and above
    // k = 2, so a publishable result exists. The tamper test relies on the count of six and on row
    // 2 being an hiv record.
    writeFile(tmp / "people.csv",
              "sex;zip;disease\nF;140;flu\nM;130;hiv\nF;131;flu\nM;141;flu\nF;130;hiv\n"
              "M;131;cold\n");
    writeFile(tmp / "zip.csv", "130;13*;1**\n131;13*;1**\n140;14*;1**\n141;14*;1**\n");
    writeFile(tmp / "sex.csv", "M\nF\n");
    ChildRun r = tool(tmp, {"import", "--data", "people.csv", "--hierarchy", "zip=zip.csv",
                            "--hierarchy", "sex=sex.csv", "--sensitive", "disease=hiv", "--k",
                            "2", "--alpha", "0.5", "labelled"});
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed import is
    // reported here and the calling test still goes on.
    EXPECT_EQ(r.status, 0) << out << err;
    return tmp / "labelled";
  }
  fs::path work;
};

TEST_F(Publish, NeverWritesOverAnInput) {
  const std::string records = fileText(work / "records.txt");
  // The link's target is relative to the directory of the link, so it points at the records in
  // work. The hard link below needs the full path, because that one is resolved from the current
  // directory of the test.
  fs::create_symlink("records.txt", work / "link.txt");
  fs::create_hard_link(work / "records.txt", work / "hard.txt");
  struct Case {
    const char* name;
    std::string outputLine;
    std::string message;
  } cases[] = {
      {"same name", "records.txt",
       "conf.txt: the output file records.txt is the same file as the record file records.txt"},
      {"./ prefix", "./records.txt",
       "conf.txt: the output file ./records.txt is the same file as the record file "
       "records.txt"},
      {"symbolic link", "link.txt",
       "conf.txt: the output file link.txt is the same file as the record file records.txt"},
      {"hard link", "hard.txt",
       "conf.txt: the output file hard.txt is the same file as the record file records.txt"},
      {"conf.txt", "conf.txt",
       "conf.txt: the output file conf.txt is the same file as the configuration conf.txt"},
      {"debug.txt", "debug.txt",
       "conf.txt: the output file debug.txt is the same file as the run log debug.txt"},
      {"domain.txt", "domain.txt",
       "conf.txt: the output file domain.txt is the same file as the domain-size file domain.txt"},
      {"hierarchy.txt", "hierarchy.txt",
       "conf.txt: the output file hierarchy.txt is the same file as the hierarchy file "
       "hierarchy.txt"},
  };
  // The message in a case leaves out the ending that the refusals share; it is added in the
  // comparison.
  for (const Case& c : cases) {
    setConfLine(work, 7, c.outputLine);
    ChildRun r = tool(work, {"--write-output"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(out, c.message + "; --write-output would overwrite it. Name another output file on "
                               "line 7.\n")
        << c.name;
    EXPECT_EQ(fileText(work / "records.txt"), records) << c.name;
    // Since debug.txt is absent after each case, the case named debug.txt is refused while no such
    // file exists. The check therefore cannot rest on comparing existing files alone.
    EXPECT_FALSE(fs::exists(work / "debug.txt")) << c.name << ": no driver ran";
  }
  // The same configuration without --write-output writes nothing and runs.
  setConfLine(work, 7, "records.txt");
  EXPECT_EQ(tool(work, {}).status, 0);
  EXPECT_EQ(fileText(work / "records.txt"), records);

  // The labelled table beside the output file, over the files that import wrote.
  const fs::path dir = imported();
  // These output names would overwrite nothing themselves. The clash comes from the labelled
  // table, which takes the same stem with .csv: labels.txt leads to labels.csv, the label file
  // written by import.
  const Case labelled[] = {
      {"over labels.csv", "labels.txt",
       "conf.txt: the labelled table labels.csv is the same file as the label file labels.csv"},
      {"over sensitive.csv", "sensitive.txt",
       "conf.txt: the labelled table sensitive.csv is the same file as the sensitive-value file "
       "sensitive.csv"},
      {"over sensitive-column.csv", "sensitive-column.txt",
       "conf.txt: the labelled table sensitive-column.csv is the same file as the "
       "sensitive-column file sensitive-column.csv"},
  };
  for (const Case& c : labelled) {
    // Cuts the four characters of ".txt" and adds ".csv", so "labels.txt" gives "labels.csv". A
    // case whose name had an extension of another length would read the wrong file.
    const std::string before = fileText(dir / (c.outputLine.substr(0, c.outputLine.size() - 4) + ".csv"));
    setConfLine(dir, 7, c.outputLine);
    ChildRun r = tool(dir, {"--write-output"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(out, c.message + "; --write-output would overwrite it. Name another output file on "
                               "line 7.\n")
        << c.name;
    EXPECT_EQ(fileText(dir / (c.outputLine.substr(0, c.outputLine.size() - 4) + ".csv")), before)
        << c.name;
  }
  // The output file itself named after one: a name ending in .csv is refused beside labels.
  for (const char* name : {"sensitive.csv", "sensitive-column.csv"}) {
    // Both names are inputs as well, but the message expected is the one about the extension: with
    // a .csv output name the table and its labelled twin would want the same file.
    const std::string before = fileText(dir / name);
    setConfLine(dir, 7, name);
    EXPECT_EQ(tool(dir, {"--write-output"}).status, 1) << name;
    EXPECT_EQ(out, std::string("conf.txt: line 7: outputFile ") + name +
                       " ends in .csv; the labelled table beside the output file takes its name "
                       "with the extension .csv, so give another name\n");
    EXPECT_EQ(fileText(dir / name), before) << name;
  }
}

// Publishes, breaks the run in one way, publishes again and breaks it in another. Both failures
// must take the earlier table and its run record away, so that a reader cannot mistake them for
// the result of the failed run.
TEST_F(Publish, ARunThatPublishesNothingRemovesTheTablesOfAnEarlierOne) {
  ASSERT_EQ(tool(work, {"--write-output"}).status, 0) << out;
  ASSERT_TRUE(fs::exists(work / "output.txt"));
  writeFile(work / "output.csv", "an earlier labelled table\n");

  // Exit 3: the result breaks (alpha, k); the reason first, then the removal.
  setConfLine(work, 8, "1e-20");
  // With alpha at 1e-20 the ceiling bound is 1 for a group of any size, so a group with two
  // sensitive records breaks it. The run gets as far as a result and fails on the judgement, hence
  // status 3 and not 1.
  ChildRun r = tool(work, {"--write-output"});
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(fs::exists(work / "output.txt"));
  // The labelled table written by hand is not alphak's: it is neither removed nor claimed.
  EXPECT_EQ(fileText(work / "output.csv"), "an earlier labelled table\n");
  // The position is kept and used as the starting point of the next search, so the test also fails
  // if the removal is announced before the reason.
  const size_t why = err.find("alphak: the result is not (alpha, k)-anonymous: ");
  ASSERT_NE(why, std::string::npos) << err;
  EXPECT_NE(err.find("\nalphak: output.txt not written: the result must not be published.\n"
                     "alphak: removed output.txt and output.run.json of an earlier "
                     "run: this run publishes no table.\n",
                     why),
            std::string::npos)
      << err;

  // Exit 1 after the output name was checked: a record file that does not parse.
  setConfLine(work, 8, "0.5");
  // The failed run removed the table, so a good one has to be published again before the second
  // kind of failure can be tried.
  ASSERT_EQ(tool(work, {"--write-output"}).status, 0);
  writeFile(work / "records.txt", "0 0 x\n");
  // The whole of standard error is compared here, not a part of it, so an extra line or a mention
  // of the handwritten output.csv would fail the test.
  r = tool(work, {"--write-output"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(work / "output.txt"));
  // Standard output is not a terminal here, so the run's message is on standard error too.
  EXPECT_EQ(err,
            "records.txt: holds fewer values than the 8 records of 3 attributes announced\n"
            "alphak: removed output.txt and output.run.json of an earlier run: this run "
            "publishes no table.\n");

}

// Without --write-output a failing run removes nothing: it never meant to publish.
TEST_F(Publish, ARunWithoutWriteOutputRemovesNothing) {
  ASSERT_EQ(tool(work, {"--write-output"}).status, 0) << out;
  const std::string table = fileText(work / "output.txt");
  // Comparing with an empty text would prove little about the table being kept, so the test stops
  // here if there is none.
  ASSERT_NE(table, "");
  const std::string record = fileText(work / "output.run.json");
  writeFile(work / "output.csv", "an earlier labelled table\n");
  const std::string records = fileText(work / "records.txt");
  struct Case {
    const char* name;
    std::string alpha, records;
    int status;
  } cases[] = {
      {"exit 3", "1e-20", records, 3},
      {"exit 1", "0.5", "0 0 x\n", 1},
  };
  // Each case sets both the alpha and the records, because the directory is shared: without that,
  // the 1e-20 of the first case would still be in force in the second.
  for (const Case& c : cases) {
    setConfLine(work, 8, c.alpha);
    writeFile(work / "records.txt", c.records);
    EXPECT_EQ(tool(work, {}).status, c.status) << c.name << ": " << out << err;
    EXPECT_EQ(fileText(work / "output.txt"), table) << c.name;
    EXPECT_EQ(fileText(work / "output.csv"), "an earlier labelled table\n") << c.name;
    EXPECT_EQ(fileText(work / "output.run.json"), record) << c.name;
    EXPECT_EQ(err.find("removed"), std::string::npos) << c.name << ": " << err;
  }
}

TEST_F(Publish, ABlockedLabelledTableLeavesNeitherTable) {
  fs::path dir = imported();
  // The inner directory makes output.csv non-empty, so a plain remove would fail on it too, and
  // its survival below shows that nothing was deleted recursively.
  fs::create_directories(dir / "output.csv" / "keep");
  ChildRun r = tool(dir, {"--write-output"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(out.find("the labelled table output.csv is a directory"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "debug.txt")) << "refused before the driver";
  EXPECT_FALSE(fs::exists(dir / "output.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "output.csv" / "keep")) << "a directory is never removed";
  // Looks for half-finished files under temporary names, which a check of the final names would
  // miss.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << entry.path() << " left behind";
}

// Reads the run record back after a run with known options and compares it field by field, then
// changes a table to see that check notices the difference from the record.
TEST_F(Publish, TheRunRecordNamesWhatProducedTheTables) {
  fs::path dir = imported();
  // The seed is given so that the record has a definite value to show; it is read back as the text
  // "7", not as a number.
  ASSERT_EQ(tool(dir, {"--write-output", "--algorithm", "random", "--seed", "7", "--repair"}).status,
            0)
      << out << err;
  RunRecord record;
  ASSERT_TRUE(runRecord_read((dir / "output.run.json").string(), &record));
  EXPECT_EQ(record.driver, "random");
  EXPECT_EQ(record.seed, "7");
  EXPECT_TRUE(record.repair);
  EXPECT_TRUE(record.repaired);
  EXPECT_EQ(record.alpha, "0.5");
  EXPECT_EQ(record.bound, "ceiling");
  EXPECT_EQ(record.check, "passed");
  std::vector<std::string> inputs;
  for (const RunRecordFile& f : record.inputs) inputs.push_back(f.name);
  EXPECT_EQ(inputs, (std::vector<std::string>{"conf.txt", "records.txt", "domain.txt",
                                              "hierarchy.txt", "labels.csv", "sensitive.csv",
                                              "sensitive-column.csv"}));
  // Index 1 is records.txt by the order of inputs compared just above. The digest is computed
  // afresh from the file, so the record must describe the bytes on disk.
  EXPECT_EQ(record.inputs[1].sha256, sha256Hex(fileText(dir / "records.txt")));
  EXPECT_TRUE(runRecord_changedTables(record, dir.string()).empty());

  // check says when a table is not the one the record names, and still checks the table.
  ASSERT_EQ(tool(dir, {"check"}).status, 0) << out;
  EXPECT_EQ(out.find("Note:"), std::string::npos) << out;
  // One more newline changes the size and the digest without adding a row, so check prints its
  // note and still ends with status 0.
  writeFile(dir / "output.csv", fileText(dir / "output.csv") + "\n");
  EXPECT_EQ(tool(dir, {"check"}).status, 0) << out;
  EXPECT_NE(out.find("Note: output.csv differs from the table recorded in output.run.json "
                     "(another size or SHA-256): it is not the table that run wrote; the table "
                     "itself is what is checked.\n"),
            std::string::npos)
      << out;
}

// Edits the labelled table in one place at a time and expects check to name the row, line and
// column, or the wrong count. The coded table output.txt stays as it was published, which is what
// the labels are held against.
TEST_F(Publish, CheckCatchesATamperedLabelledTable) {
  fs::path dir = imported();
  ASSERT_EQ(tool(dir, {"--write-output"}).status, 0) << out;
  ASSERT_EQ(tool(dir, {"check"}).status, 0) << out;
  const std::string labelled = fileText(dir / "output.csv");
  // Row 2 is M;130;hiv. Its sensitive value and then its sex label are edited.
  std::string tampered = labelled;
  size_t row2 = tampered.find('\n', tampered.find('\n') + 1) + 1;
  size_t hiv = tampered.find("hiv", row2);
  ASSERT_NE(hiv, std::string::npos);
  tampered.replace(hiv, 3, "flu");
  writeFile(dir / "output.csv", tampered);
  EXPECT_EQ(tool(dir, {"check"}).status, 1);
  EXPECT_NE(out.find("output.csv: row 2 (line 3), column 3: sensitive value 'flu', but "
                     "sensitive.csv holds 'hiv'"),
            std::string::npos)
      << out;

  std::string relabelled = labelled;
  // row2 still fits, because this copy starts again from the untouched text. The part up to the
  // first comma is column 1, whatever its length.
  size_t comma = relabelled.find(',', row2);
  relabelled.replace(row2, comma - row2, "999");
  writeFile(dir / "output.csv", relabelled);
  EXPECT_EQ(tool(dir, {"check"}).status, 1);
  EXPECT_NE(out.find("output.csv: row 2 (line 3), column 1: '999', but the cell"), std::string::npos)
      << out;

  // One row per record: a row added at the end, or the last one dropped, fails.
  const size_t lastRow = labelled.rfind('\n', labelled.size() - 2) + 1;
  // The search for the last row began one character before the final newline, so it found the
  // newline ending the row before. In "a\nb\n" it starts at index 2, finds index 1 and gives 2,
  // the start of "b".
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"a row added", labelled + labelled.substr(lastRow),
       "output.csv: holds 7 rows after its header, but the table has 6 records"},
      {"a row dropped", labelled.substr(0, lastRow),
       "output.csv: holds 5 rows after its header, but the table has 6 records"},
      // Fields beyond the row's are counted, however many; a NUL is part of its field.
      {"a column too many", labelled.substr(0, row2) + "x," + labelled.substr(row2),
       "output.csv: row 2 (line 3): 4 columns, not 3"},
      {"a row of commas", labelled.substr(0, row2) + std::string(100000, ',') + "\n" +
                              labelled.substr(labelled.find('\n', row2) + 1),
       "output.csv: row 2 (line 3): 100001 columns, not 3"},
      {"a NUL in a label", labelled.substr(0, row2 + 1) + std::string(1, '\0') + "x" +
                               labelled.substr(row2 + 1),
       "output.csv: row 2 (line 3), column 1: '1\\x00x3*', but the cell 0:1 of output.txt is "
       "labelled '13*'"},
  };
  for (const Case& c : cases) {
    // Each text is built from the original table and replaces the whole file, so the edits do not
    // add up. The NUL case inserts two characters after the first one of "13*", and needs a
    // std::string of length one because a plain literal would end at the NUL.
    writeFile(dir / "output.csv", c.text);
    EXPECT_EQ(tool(dir, {"check"}).status, 1) << c.name;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
  }
}

// Covers three refusals in turn: a target that already holds the files, an input that import
// itself would overwrite, and an output name that leaves the directory. The second and third are
// tried with --force, which must not lift them.
TEST_F(Publish, ImportWritesOverNothingItWasNotAskedTo) {
  fs::path dir = imported();
  const std::string conf = fileText(dir / "conf.txt");
  // The same command as in imported() except for k, which is 3 and not 2. As k is the first line
  // of conf.txt, that line tells below whether the file was rewritten.
  std::vector<std::string> args = {"import",      "--data",  "people.csv", "--hierarchy",
                                   "zip=zip.csv", "--hierarchy", "sex=sex.csv", "--sensitive",
                                   "disease=hiv", "--k",     "3",          "--alpha",
                                   "0.5",         "labelled"};
  EXPECT_EQ(tool(tmp, args).status, 1);
  // A subcommand writes its errors to standard error only.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err,
            "labelled: already holds conf.txt, records.txt, domain.txt, hierarchy.txt, labels.csv, "
            "sensitive.csv, sensitive-column.csv; give --force to write over them, or choose "
            "another directory\n");
  EXPECT_EQ(fileText(dir / "conf.txt"), conf);
  args.push_back("--force");
  EXPECT_EQ(tool(tmp, args).status, 0) << out << err;
  EXPECT_EQ(fileText(dir / "conf.txt").substr(0, 2), "3\n");

  // An input inside the target directory under a name import writes: refused even with --force.
  fs::copy_file(tmp / "people.csv", dir / "records.txt", fs::copy_options::overwrite_existing);
  std::vector<std::string> own = args;
  // Element 2 is the value of --data. It now names the file that was just copied into the target
  // as records.txt.
  own[2] = "labelled/records.txt";
  EXPECT_EQ(tool(tmp, own).status, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err,
            "labelled/records.txt: import would write its records.txt over this input; choose "
            "another directory\n");
  EXPECT_EQ(fileText(dir / "records.txt"), fileText(tmp / "people.csv"));

  for (const char* name : {"../escape.txt", "sub/out.txt", ".."}) {
    std::vector<std::string> a = args;
    // Goes in before the last argument, which is --force by now, so the added pair stays together.
    a.insert(a.end() - 1, {"--output", name});
    // Status 2 marks a bad argument, unlike the status 1 of the refusals above, which depend on
    // the files found.
    EXPECT_EQ(tool(tmp, a).status, 2) << name;
    EXPECT_EQ(out, "") << name;
    EXPECT_NE(err.find("give a file name without a directory part or '..'"),
              std::string::npos)
        << name << ": " << err;
  }
}

}  // namespace
