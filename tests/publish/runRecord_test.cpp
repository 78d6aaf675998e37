/*
 * Checks that a run record survives the trip from struct to JSON text and back, that faulty text
 * is refused with an exact message, and that tables altered on disk are noticed. The tests share
 * one sample record, whose table digests come from literal texts, so a test can write those same
 * texts into a temporary directory and have them match.
 */
#include "runRecord.h"

#include <gtest/gtest.h>

#include "digest.h"
#include "test_util.h"

namespace {

RunRecord sampleRecord() {
  RunRecord r;
  r.version = "9.9.9";
  r.driver = "random";
  r.repair = true;
  r.seed = "42";
  r.k = 5;
  r.alpha = ".5";
  r.bound = "ceiling";
  r.date = "2027-01-02 03:04:05 UTC";
  r.inputs = {runRecord_fileOfText("conf.txt", "configuration", "5\n")};
  // The order and the exact bytes matter: the change test writes these texts again and expects the
  // names in this order.
  r.tables = {runRecord_fileOfText("output.txt", "anonymised table", "0:1 1\n"),
              runRecord_fileOfText("output.csv", "labelled table", "a,s\nx,y\n")};
  // Needs all 17 significant digits, so a format that rounds to fewer fails the exact comparison
  // after parsing.
  r.distortion = 28410.416666666668;
  r.repaired = true;
  r.repairedDistortion = 38562.4167;
  r.groups = 4106;
  r.check = "passed";
  return r;
}

TEST(RunRecord, NameReplacesTheExtension) {
  EXPECT_EQ(runRecord_name("output.txt"), "output.run.json");
  EXPECT_EQ(runRecord_name("pub"), "pub.run.json");
  // Only the last extension goes: ".v1" and the directory "sub/" stay.
  EXPECT_EQ(runRecord_name("sub/out.v1.txt"), "sub/out.v1.run.json");
}

TEST(RunRecord, FormatsAndParsesBackEveryField) {
  const RunRecord r = sampleRecord();
  const std::string text = runRecord_format(r);
  EXPECT_NE(text.find("\"driver\": \"random\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"sha256\": \"" + sha256Hex("0:1 1\n") + "\""), std::string::npos);
  const RunRecord back = runRecord_parse("x.run.json", text);
  // Formatting the parsed record again compares every written field at once, without an equality
  // operator on the struct.
  EXPECT_EQ(runRecord_format(back), text);
  EXPECT_EQ(back.seed, "42");
  EXPECT_TRUE(back.repair);
  EXPECT_FALSE(back.strictAlpha);
  EXPECT_EQ(back.distortion, r.distortion);  // doubles survive exactly
  ASSERT_EQ(back.tables.size(), 2u);
  // The size counts bytes, newlines included: "a,s\n" and "x,y\n" are 4 each.
  EXPECT_EQ(back.tables[1].size, 8);

  // No seed and no repair come back as absent, not as empty values.
  RunRecord plain = sampleRecord();
  plain.seed.clear();
  // repairedDistortion still holds 38562.4167, so the null expected below shows that the flag, not
  // the number, decides what is written.
  plain.repaired = false;
  const std::string plainText = runRecord_format(plain);
  EXPECT_NE(plainText.find("\"seed\": null"), std::string::npos);
  EXPECT_NE(plainText.find("\"after_repair\": null"), std::string::npos);
  EXPECT_FALSE(runRecord_parse("x", plainText).repaired);
}

TEST(RunRecord, RejectsFaultyText) {
  const std::string good = runRecord_format(sampleRecord());
  std::string noDriver = good;
  // The 8 characters replaced include both quotes; the text stays valid JSON and lacks just this
  // one key.
  noDriver.replace(noDriver.find("\"driver\""), 8, "\"drover\"");
  std::string wrongType = good;
  wrongType.replace(wrongType.find("\"k\": 5"), 6, "\"k\": \"5\"");
  // In the first case the text is 9 bytes long, so byte 10, counted from 1, is where the input
  // ends too early.
  const struct {
    const char* name;
    std::string text, message;
  } cases[] = {
      {"not json", "{\"tool\": ", "r.json: not a run record: the JSON does not parse at byte 10\n"},
      {"another tool", "{\"tool\": \"x\"}", "r.json: not a run record of alphak\n"},
      {"missing field", noDriver, "r.json: the run record has no field \"driver\"\n"},
      {"wrong type", wrongType, "r.json: the run record's field \"k\" has the wrong type\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf([&] { runRecord_parse("r.json", c.text); }), c.message) << c.name;
}

TEST(RunRecord, TellsTablesChangedSinceTheRun) {
  TempDir dir;
  RunRecord r = sampleRecord();
  dir.write("output.txt", "0:1 1\n");
  dir.write("output.csv", "a,s\nx,y\n");
  EXPECT_TRUE(runRecord_changedTables(r, dir.path.string()).empty());
  EXPECT_TRUE(runRecord_unchanged(r.tables[0], dir.file("output.txt")));

  dir.write("output.csv", "a,s\nx,z\n");  // same size, another digest
  EXPECT_EQ(runRecord_changedTables(r, dir.path.string()), std::vector<std::string>{"output.csv"});
  // A missing table counts as changed too. The expected list follows the record's order, not the
  // order of the changes: output.csv changed first but comes second.
  std::filesystem::remove(dir.file("output.txt"));
  EXPECT_EQ(runRecord_changedTables(r, dir.path.string()),
            (std::vector<std::string>{"output.txt", "output.csv"}));

  // Reading: a missing record is no error, a written one comes back whole.
  RunRecord read;
  EXPECT_FALSE(runRecord_read(dir.file("output.run.json"), &read));
  dir.write("output.run.json", runRecord_format(r));
  ASSERT_TRUE(runRecord_read(dir.file("output.run.json"), &read));
  EXPECT_EQ(read.driver, "random");
  EXPECT_EQ(runRecord_fileAt(dir.file("output.run.json"), "output.run.json", "run record").sha256,
            sha256Hex(runRecord_format(r)));
}

}  // namespace
