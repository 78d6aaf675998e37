/*
 * Checks how coded records are partitioned into groups of equal rows. Each row, or a chosen list
 * of its attributes, becomes one integer key; sorting the keys in descending order puts equal rows
 * side by side, and each run of equal keys becomes a group that copies its first member's values.
 * The tests follow that path from makeData through key building, sorting and cutting, then check
 * the sensitive count and the printed form. Exact member orders are compared, so they also fix how
 * the sort orders ties.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "readData.h"
#include "test_util.h"

namespace {

std::vector<std::vector<int>> membersOf(const Summary& s) {
  std::vector<std::vector<int>> out;
  for (const SummaryGroup& g : s.groups) {
    // The stored counts are checked on each call against the vectors they describe. EXPECT is
    // needed here because ASSERT contains a bare return, which does not compile in a function that
    // returns a value.
    EXPECT_EQ(g.noOfMember, static_cast<int>(g.members.size()));
    out.push_back(g.members);
  }
  EXPECT_EQ(s.noOfGroup, static_cast<int>(s.groups.size()));
  return out;
}

// Keeps the codes and drops the generalization levels.
std::vector<int> valuesOf(const SummaryGroup& g) {
  std::vector<int> v;
  for (const AttrValue& c : g.values) v.push_back(c.value);
  return v;
}

using Members = std::vector<std::vector<int>>;

// All four keys tie, so the result shows only the sort's own tie order, 2 3 0 1. A different
// sorting algorithm could form the right group and still fail here.
TEST(Summary, IdenticalRecordsFormOneGroupInTheSortsOrder) {
  Config c = makeConfig(1, 0.5, 4, 3);
  DataSet d = makeData(c, "3 2 2", "2 1 0\n2 1 0\n2 1 0\n2 1 0\n");
  Summary s = createSummary(d);
  EXPECT_EQ(membersOf(s), (Members{{2, 3, 0, 1}}));
  EXPECT_EQ(valuesOf(s.groups[0]), (std::vector<int>{2, 1, 0}));
}

TEST(Summary, GroupsStandInDescendingOrderOfTheWholeRow) {
  Config c = makeConfig(1, 0.5, 3, 2);
  // Records 0 and 2 equal, record 1 larger in attribute 0.
  Summary s = createSummary(makeData(c, "3 2", "0 1\n2 0\n0 1\n"));
  EXPECT_EQ(membersOf(s), (Members{{1}, {2, 0}}));
  EXPECT_EQ(valuesOf(s.groups[0]), (std::vector<int>{2, 0}));
  EXPECT_EQ(valuesOf(s.groups[1]), (std::vector<int>{0, 1}));

  // Attribute 0 is the most significant digit, the sensitive attribute the least.
  Config c6 = makeConfig(1, 0.5, 6, 3);
  DataSet d = makeData(c6, "3 4 2", "1 3 0\n2 0 0\n1 3 1\n0 3 1\n2 0 0\n1 0 1\n");
  Summary all = createSummary(d);
  EXPECT_EQ(membersOf(all), (Members{{1, 4}, {2}, {0}, {5}, {3}}));
  // Keys are mixed-radix numbers over the domain sizes 3, 4 and 2: row 1 3 0 gives (1 * 4 + 3) * 2
  // + 0 = 14. In descending order they run 16, 15, 14, 9, 7, which is the group order above.
  std::vector<Key> keys = createListFromData(d, 3, std::vector<int>{0, 1, 2}.data());
  EXPECT_EQ(keys, (std::vector<Key>{14, 16, 15, 7, 16, 9}));
}

TEST(Summary, AnAttributeListGroupsByThoseAttributesOnly) {
  Config c = makeConfig(1, 0.5, 6, 3);
  DataSet d = makeData(c, "3 4 2", "1 3 0\n2 0 0\n1 3 1\n0 3 1\n2 0 0\n1 0 1\n");
  int byOne[] = {1};
  // Attribute 1 is 3 in records 0, 2 and 3 and 0 in the others, so there are two groups and the
  // larger code comes first.
  Summary s = createSummaryFromDataSet(d, 1, byOne);
  EXPECT_EQ(membersOf(s), (Members{{2, 3, 0}, {4, 5, 1}}));
  // Values are a copy of the whole row of the first member, all attributes included.
  EXPECT_EQ(valuesOf(s.groups[0]), (std::vector<int>{1, 3, 1}));
  // A summary built from raw data has its values at level 0.
  for (const AttrValue& v : s.groups[0].values) EXPECT_EQ(v.genLevel, 0);

  // List order decides significance: attribute 2 first, then attribute 0.
  int reversed[] = {2, 0, 1};  // only the first two are used
  // The weights follow the list, not the attribute numbers: the key is attribute 2 * 3 + attribute
  // 0, so record 2 (1 3 1) gives 1 * 3 + 1 = 4.
  EXPECT_EQ(createListFromData(d, 2, reversed), (std::vector<Key>{1, 2, 4, 3, 2, 4}));
  EXPECT_EQ(membersOf(createSummaryFromDataSet(d, 2, reversed)),
            (Members{{2, 5}, {3}, {4, 1}, {0}}));
  // Keys of the groups come from their values, in group order.
  EXPECT_EQ(createListFromSummary(d, s, 2, reversed), (std::vector<Key>{4, 2}));
}

TEST(Summary, KeysWiderThan32BitsKeepTheLexicographicOrder) {
  Config c = makeConfig(1, 0.5, 4, 4);
  // Domain product 10^15: rows that 32-bit keys would confuse stay apart and ordered.
  DataSet d = makeData(c, "100000 100000 100000 1000",
                       "5 99999 7 0\n6 0 0 0\n5 99999 7 0\n5 99999 8 999\n");
  Summary s = createSummary(d);
  EXPECT_EQ(membersOf(s), (Members{{1}, {3}, {2, 0}}));
  // One step of attribute 0 weighs 100000 * 100000 * 1000 = 10^13, the product of the later domain
  // sizes.
  EXPECT_EQ(createListFromData(d, 4, std::vector<int>{0, 1, 2, 3}.data())[1],
            6LL * 10000000000000LL);
}

// The record-order summary holds createSummary's groups, values and member sets; only each
// group's members are in ascending record order.
TEST(Summary, RecordOrderSummaryHasThePartitionsGroupsWithMembersAscending) {
  struct Case {
    const char* domain;
    const char* records;
    int noOfRecord, noOfAttr;
  };
  std::vector<Case> cases = {
      {"3 2 2", "2 1 0\n2 1 0\n2 1 0\n2 1 0\n", 4, 3},
      {"3 4 2", "1 3 0\n2 0 0\n1 3 1\n0 3 1\n2 0 0\n1 0 1\n", 6, 3},
      {"100000 100000 100000 1000", "5 99999 7 0\n6 0 0 0\n5 99999 7 0\n5 99999 8 999\n", 4, 4},
      {"1 1", "0 0\n0 0\n0 0\n", 3, 2},
      {"2 2", "", 0, 2},
      // Keys of 63 bits: no room beside them for the record index in one word.
      {"2000000000 2000000000 2",
       "1999999999 1999999999 1\n0 0 0\n1999999999 1999999999 1\n0 0 1\n0 0 0\n", 5, 3},
  };
  // A larger table: keys spread over several radix digits, many duplicates.
  std::string big;
  unsigned seed = 7;
  for (int i = 0; i < 3000; ++i) {
    for (int a = 0; a < 4; ++a) {
      // Unsigned overflow wraps, so the fixed seed gives the same table on each run. The shift
      // leaves at most 65535, which stays below the first domain size of 70000.
      seed = seed * 1103515245u + 12345u;
      big += std::to_string((seed >> 16) % (a == 0 ? 70000 : 3)) + (a == 3 ? "\n" : " ");
    }
  }
  // The case keeps only a pointer into big, so the string must be complete by now and stay
  // unchanged while the cases run.
  cases.push_back({"70000 3 3 3", big.c_str(), 3000, 4});
  for (const Case& k : cases) {
    Config c = makeConfig(1, 0.5, k.noOfRecord, k.noOfAttr);
    DataSet d = makeData(c, k.domain, k.records);
    Summary sorted = createSummary(d);
    Summary fast = createSummaryInRecordOrder(d);
    // This stops the test on a mismatch, because the loop below indexes both summaries with one
    // count.
    ASSERT_EQ(fast.noOfGroup, sorted.noOfGroup) << k.domain;
    Members expected = membersOf(sorted);
    // Only the members are sorted, not the groups, so a wrong group order in the fast version
    // still fails.
    for (std::vector<int>& m : expected) std::sort(m.begin(), m.end());
    EXPECT_EQ(membersOf(fast), expected) << k.domain;
    for (int g = 0; g < fast.noOfGroup; ++g)
      EXPECT_EQ(fast.groups[g].values, sorted.groups[g].values) << k.domain << " group " << g;
  }
}

// With no groups there is no first key to count, and the sensitive count must be 0.
TEST(Summary, EmptyTableHasNoGroups) {
  Config c = makeConfig(1, 0.5, 0, 2);
  DataSet d = makeData(c, "2 2", "");
  Summary s = createSummary(d);
  EXPECT_EQ(s.noOfGroup, 0);
  int sen[] = {1};
  EXPECT_EQ(summary_getNoOfSen(d, s, 1, sen), 0);
}

TEST(Summary, SortedValuesAreCutIntoRunsOfEqualKeys) {
  Config c = makeConfig(1, 0.5, 5, 2);
  DataSet d = makeData(c, "9 2", "0 0 1 0 2 0 3 0 4 0");
  // The first list holds record numbers and the second their keys, already sorted. Keys 9 9 | 5 5
  // | 1 give three groups; as attribute 0 of each record equals its number, the values show which
  // record was copied.
  Summary s = createSummaryFromSortedValue({4, 0, 2, 3, 1}, {9, 9, 5, 5, 1}, 5, d);
  EXPECT_EQ(membersOf(s), (Members{{4, 0}, {2, 3}, {1}}));
  EXPECT_EQ(valuesOf(s.groups[1]), (std::vector<int>{2, 0}));  // record 2, the run's first
  // Only the first n items count.
  EXPECT_EQ(membersOf(createSummaryFromSortedValue({4, 0, 2, 3, 1}, {9, 9, 5, 5, 1}, 3, d)),
            (Members{{4, 0}, {2}}));
}

TEST(Summary, SensitiveCountIsTheRecordsOfTheLargestKey) {
  struct Case {
    const char* records;
    int want;
  } cases[] = {
      {"0 0\n1 0\n2 0\n1 0\n", 4},             // only 0: every record
      {"0 1\n1 0\n2 1\n1 1\n0 0\n", 3},        // codes 0 and 1: the 1s
      {"0 2\n1 1\n2 2\n1 0\n2 2\n0 1\n", 3},   // codes 0, 1, 2: the 2s
      {"0 1\n", 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.records);
    Config c = makeConfig(1, 0.5, 0, 2);
    // Each record ends in a newline, so counting newlines gives the number of rows, set before
    // makeData gets the configuration.
    c.noOfRecord = static_cast<int>(std::count(tc.records, tc.records + strlen(tc.records), '\n'));
    DataSet d = makeData(c, "3 3", tc.records);
    Summary s = createSummary(d);
    int sen[] = {1};
    EXPECT_EQ(summary_getNoOfSen(d, s, 1, sen), tc.want);
  }
  // Over two attributes: the records whose (attribute 1, attribute 0) is largest.
  Config c = makeConfig(1, 0.5, 5, 2);
  DataSet d = makeData(c, "3 3", "0 1\n2 1\n2 1\n1 1\n2 0\n");
  // Attribute 1 leads, so the keys are 3, 5, 5, 4 and 2, and the largest occurs twice.
  int list[] = {1, 0};
  EXPECT_EQ(summary_getNoOfSen(d, createSummary(d), 2, list), 2);
}

TEST(Summary, CountingStepAddsTheGroupsSharingTheFirstKey) {
  Summary s;
  for (int size : {3, 1, 4, 2}) {
    SummaryGroup g;
    g.noOfMember = size;
    g.members.assign(size, 0);
    s.groups.push_back(g);
  }
  s.noOfGroup = 4;
  // Groups 2, 0 and 3 share key 5, and their sizes add up to 4 + 3 + 2 = 9.
  EXPECT_EQ(getNoOfSenValueFromSortedValue({2, 0, 3, 1}, {5, 5, 5, 1}, 4, s), 9);
  // Counting ends at the first different key: the later 5s are not added, which leaves group 2
  // with its 4 members.
  EXPECT_EQ(getNoOfSenValueFromSortedValue({2, 0, 3, 1}, {5, 4, 5, 5}, 4, s), 4);
  EXPECT_EQ(getNoOfSenValueFromSortedValue({1}, {0}, 1, s), 1);
  EXPECT_EQ(getNoOfSenValueFromSortedValue({}, {}, 0, s), 0);
}

TEST(Summary, PrintGoesToTheFileAndToStandardOutput) {
  Config c = makeConfig(1, 0.5, 3, 3);
  Summary s = createSummary(makeData(c, "3 2 2", "0 1 1\n2 0 0\n0 1 1\n"));
  FILE* log = tmpfile();
  testing::internal::CaptureStdout();
  // The count of 2 limits the printed values to the first two attributes, so row 2 0 0 shows two
  // pairs, each with its code second.
  printSummary(log, s, 2);
  std::string out = testing::internal::GetCapturedStdout();
  std::string want =
      "---------------------------------------------\n"
      "No. of Groups: 2\n"
      "      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n"
      "      Group 0. \n"
      "           Value         : (0 2) (0 0) \n"
      "           No. of Members: 1\n"
      "           Members : \n"
      "              1 \n"
      "\n"
      "      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n"
      "      Group 1. \n"
      "           Value         : (0 0) (0 1) \n"
      "           No. of Members: 2\n"
      "           Members : \n"
      "              2 0 \n"
      "\n";
  EXPECT_EQ(out, want);
  rewind(log);
  // The log is read in chunks until fread returns 0, so its length need not fit the buffer.
  std::string inFile;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, log)) > 0) inFile.append(buf, n);
  fclose(log);
  EXPECT_EQ(inFile, want);
}

}  // namespace
