/*
 * Checks the text that formatGeneralizedTable builds from a data set and its tuples, and which
 * files removeStaleTables deletes. The formatting tests build small classes by hand and compare
 * the whole string, or the error text when records and tuples do not match. The removal test works
 * with relative names in a temporary directory, and its steps depend on their order: a step starts
 * from the files and run records that the one before left behind.
 */
#include "output.h"

#include <climits>

#include "tool_util.h"

namespace {

// The tuple inserted first holds records 2 and 1, yet the row of record 0 comes first, so class
// order does not decide row order. The last field is the record's own sensitive value from the
// data set, printed without a level.
TEST(Output, WritesOneLinePerRecordInRecordOrder) {
  Config c = makeConfig(2, 0.5, 3, 3);
  DataSet d = makeData(c, "4 2 2", "0 1 1\n3 0 0\n2 1 0\n");
  EquivalenceClass f;
  insertEqTupleIntoEqClass(f, makeTuple({{1, 1}, {0, 1}, {0, 0}}, {2, 1}, {0, 0}));
  insertEqTupleIntoEqClass(f, makeTuple({{0, 0}, {1, 0}, {0, 0}}, {0}, {1}));
  EXPECT_EQ(formatGeneralizedTable(d, f), "0:0 1:0 1\n1:1 0:1 0\n1:1 0:1 0\n");
}

TEST(Output, RejectsRecordsHeldTwiceOrNotAtAll) {
  Config c = makeConfig(2, 0.5, 2, 2);
  DataSet d = makeData(c, "2 2", "0 0 1 0");
  // Record 1 is in both tuples and record 0 in one, so the duplicate is the one mismatch to
  // report.
  EquivalenceClass twice;
  insertEqTupleIntoEqClass(twice, makeTuple({{0, 1}, {0, 0}}, {0, 1}, {0, 0}));
  insertEqTupleIntoEqClass(twice, makeTuple({{0, 1}, {0, 0}}, {1}, {0}));
  try {
    formatGeneralizedTable(d, twice);
    FAIL();
  } catch (const AlphakError& e) {
    EXPECT_STREQ(e.what(), "Internal fault: record 1 is held by two final tuples; nothing written.\n");
  }
  EquivalenceClass missing;
  insertEqTupleIntoEqClass(missing, makeTuple({{0, 1}, {0, 0}}, {1}, {0}));
  try {
    formatGeneralizedTable(d, missing);
    FAIL();
  } catch (const AlphakError& e) {
    EXPECT_STREQ(e.what(), "Internal fault: record 0 is in no final tuple; nothing written.\n");
  }
}


// The cells print as "%d:%d " and the sensitive value as "%d\n" would, whatever the numbers.
TEST(Output, CellsPrintAsPrintfWouldForEveryInt) {
  Config c = makeConfig(2, 0.5, 4, 3);
  DataSet d = makeData(c, "4 2 2", "0 1 1\n3 0 0\n2 1 0\n1 1 1\n");
  // INT_MIN has no positive counterpart in an int, so a conversion that negates first would
  // overflow on it; INT_MIN + 1 is the nearest value that can be negated.
  const int values[] = {0, -1, INT_MAX, INT_MIN, 10, -10, 123456789, INT_MIN + 1};
  d.setValue(1, 2, INT_MIN);
  d.setValue(3, 2, INT_MAX);
  EquivalenceClass f;
  insertEqTupleIntoEqClass(f, makeTuple({{values[0], values[1]}, {values[2], values[3]}, {0, 0}},
                                        {3, 0}, {0, 0}));
  insertEqTupleIntoEqClass(f, makeTuple({{values[4], values[5]}, {values[6], values[7]}, {0, 0}},
                                        {2, 1}, {0, 0}));
  std::string expected;
  char buf[64];
  // Index in f of the tuple holding record r: the first has records 3 and 0, the second 2 and 1.
  // It must change together with those member lists.
  const int holder[] = {0, 1, 1, 0};
  for (int r = 0; r < 4; ++r) {
    const EquivalenceTuple& t = f[holder[r]];
    for (int a = 0; a < 2; ++a) {
      snprintf(buf, sizeof buf, "%d:%d ", t.values[a].value, t.values[a].genLevel);
      expected += buf;
    }
    snprintf(buf, sizeof buf, "%d\n", d.at(r, 2).value);
    expected += buf;
  }
  EXPECT_EQ(formatGeneralizedTable(d, f), expected);
}

}  // namespace

namespace {

void touch(const std::string& path) { std::ofstream(path) << "x\n"; }

TEST(Output, RemovesStaleTablesButNeverAnInput) {
  TempDir dir;
  InDirectory here(dir.path);
  Config c = makeConfig(2, 0.5, 2, 2);
  c.outputFile = "pub";
  touch("records.txt");
  // Files that alphak did not write (no record names them) or that changed since are kept.
  touch("pub");
  touch("pub.csv");
  EXPECT_TRUE(removeStaleTables(c, workingInputFiles(c, ".")).empty());
  writeAsTheTool(".", "pub", {{"pub", "x\n"}, {"pub.csv", "y\n"}});
  touch("pub.csv");
  // pub.csv was recorded as "y" and then rewritten as "x", so it stays. The run record goes all
  // the same.
  EXPECT_EQ(removeStaleTables(c, workingInputFiles(c, ".")),
            (std::vector<std::string>{"pub", "pub.run.json"}));
  EXPECT_EQ(fileText("pub.csv"), "x\n");
  writeAsTheTool(".", "pub", {{"pub", "x\n"}, {"pub.csv", "y\n"}});
  EXPECT_EQ(removeStaleTables(c, workingInputFiles(c, ".")),
            (std::vector<std::string>{"pub", "pub.csv", "pub.run.json"}));
  EXPECT_FALSE(std::filesystem::exists("pub"));
  EXPECT_FALSE(std::filesystem::exists("pub.csv"));
  EXPECT_TRUE(removeStaleTables(c, workingInputFiles(c, ".")).empty());

  // An output name that reaches an input by a link, a hard link or a path of its own is kept.
  std::filesystem::create_symlink("records.txt", "pub");
  std::filesystem::create_hard_link("records.txt", "pub.csv");
  EXPECT_TRUE(removeStaleTables(c, workingInputFiles(c, ".")).empty());
  c.outputFile = "./records.txt";
  EXPECT_TRUE(removeStaleTables(c, workingInputFiles(c, ".")).empty());
  EXPECT_TRUE(std::filesystem::exists("records.txt"));

  // The fixed names are taken from the directory given.
  c.outputFile = "sub/labels.txt";
  std::filesystem::create_directory("sub");
  writeAsTheTool("sub", "labels.txt", {{"labels.csv", "x\n"}});
  // Seen from sub, labels.csv is the label file of that directory and is kept; seen from "."
  // below, sub/labels.csv is no input and goes.
  EXPECT_EQ(removeStaleTables(c, workingInputFiles(c, "sub")),
            (std::vector<std::string>{"sub/labels.run.json"}));
  EXPECT_TRUE(std::filesystem::exists("sub/labels.csv"));
  writeAsTheTool("sub", "labels.txt", {{"labels.csv", "x\n"}});
  EXPECT_EQ(removeStaleTables(c, workingInputFiles(c, ".")),
            (std::vector<std::string>{"sub/labels.csv", "sub/labels.run.json"}));
}

}  // namespace
