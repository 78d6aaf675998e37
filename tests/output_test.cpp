/*
 * Builds final tuples by hand and checks that formatGeneralizedTable writes one line per record in
 * record order, or throws AlphakError unless exactly one tuple holds each record.
 */
#include "output.h"

#include "test_util.h"

namespace {

TEST(Output, WritesOneLinePerRecordInRecordOrder) {
  Config c = makeConfig(2, 0.5, 3, 3);
  DataSet d = makeData(c, "4 2 2", "0 1 1\n3 0 0\n2 1 0\n");
  EquivalenceClass f;
  // Records 2 and 1 go in before record 0, so output in insertion order would fail the comparison
  // below.
  insertEqTupleIntoEqClass(f, makeTuple({{1, 1}, {0, 1}, {0, 0}}, {2, 1}, {0, 0}));
  insertEqTupleIntoEqClass(f, makeTuple({{0, 0}, {1, 0}, {0, 0}}, {0}, {1}));
  EXPECT_EQ(formatGeneralizedTable(d, f), "0:0 1:0 1\n1:1 0:1 0\n1:1 0:1 0\n");
}

TEST(Output, RejectsRecordsHeldTwiceOrNotAtAll) {
  Config c = makeConfig(2, 0.5, 2, 2);
  DataSet d = makeData(c, "2 2", "0 0 1 0");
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
  // Only record 1 is covered, so the error must name record 0.
  insertEqTupleIntoEqClass(missing, makeTuple({{0, 1}, {0, 0}}, {1}, {0}));
  try {
    formatGeneralizedTable(d, missing);
    FAIL();
  } catch (const AlphakError& e) {
    EXPECT_STREQ(e.what(), "Internal fault: record 0 is in no final tuple; nothing written.\n");
  }
}

}  // namespace
