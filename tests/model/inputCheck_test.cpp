/*
 * Checks the rules that checkInputs applies to a configuration, a parsed table and its hierarchies
 * together. The texts pass through a shared helper that parses them, runs the check and hands back
 * the error text, so a test compares whole messages and a change of wording fails it. The tests
 * cover inputs that must pass, single faults with their messages, which fault wins when several
 * are present, and domains far larger than the data.
 */
#include "inputCheck.h"

#include "test_util.h"

namespace {

// The tiny example: attribute 0 with codes 0..3 in pairs under one root, attribute 1 with two
// codes under one root, attribute 2 sensitive.
const char* kDomain = "4 2 2";
const char* const kHierarchy = kTinyHierarchy;
// The rejection cases that reuse these records need eight of them, with value 2 present in
// attribute 0 and value 1 in attribute 1, because the expected hierarchy messages name those
// values.
const char* const kRecords = kTinyRecords;

std::string check(int k, int noOfRecord, const std::string& domain, const std::string& records,
                  const std::string& hierarchy) {
  Config c = makeConfig(k, 0.5, noOfRecord, 3);
  return errorOf([&] {
    // Parsing runs inside the same lambda as the check, so a reader's error would be returned too;
    // a case's texts must therefore parse for its message to come from checkInputs.
    DataSet d = makeData(c, domain, records);
    GeneralizedAllTable t = makeTable(c, hierarchy);
    checkInputs(c, d, t);
  });
}

// The key limit is met closely: (2^31 - 1)^2 * 2 = 2^63 - 2^33 + 2, which still fits, while a
// third domain of 3 is rejected in the next test. In the single-level case the entry 0 0 5 1 9
// leads to code 9, outside the domain 0 .. 3, yet passes because no record holds code 5.
TEST(InputCheck, AcceptsCompleteInputs) {
  EXPECT_EQ(check(2, 8, kDomain, kRecords, kHierarchy), "<no error>");
  // An empty table is valid whatever k is.
  EXPECT_EQ(check(5, 0, kDomain, "", kHierarchy), "<no error>");
  // Exactly k records.
  EXPECT_EQ(check(8, 8, kDomain, kRecords, kHierarchy), "<no error>");
  // Codes that occur in no record need no mapping; the sensitive attribute is not climbed.
  EXPECT_EQ(check(1, 2, "6 2 3", "0 0 2\n1 1 0\n",
                  "3 2 1\n6\n0 0 0 1 0\n0 0 1 1 0\n0 1 0 2 0\n1 0 0 1 0\n1 0 1 1 0\n0 0 1 1 0\n"),
            "<no error>");
  // A quasi-identifier with a single level holds only the top value 0.
  EXPECT_EQ(check(1, 2, "4 2 2", "0 0 0\n1 0 1\n", "3 1 1\n4\n0 0 0 1 0 0 0 1 1 0 0 1 0 2 0 0 0 5 1 9\n"),
            "<no error>");
  // Keys of 63 bits are enough.
  EXPECT_EQ(check(1, 1, "2147483647 2147483647 2", "5 0 0",
                  "2 1 1\n2\n0 0 5 1 0\n0 0 9 1 0\n"),
            "<no error>");
}

// Record and attribute numbers in the messages count from 0. In the case where value 2 climbs to
// code 4, that code has no mapping at level 1 either, yet the domain message is expected, so the
// range must be tested before the next lookup. Code -1 does have an entry to the root and is still
// refused, so a complete path is not enough.
TEST(InputCheck, RejectsEachRuleWithOneMessage) {
  struct Case {
    const char* what;
    int k, noOfRecord;
    // A hierarchy text holds the level count of each attribute, the number of entries, then
    // entries of attribute, level, code, target level and target code: 0 0 2 1 1 lifts code 2 of
    // attribute 0 from level 0 to code 1 at level 1.
    std::string domain, records, hierarchy, message;
  } cases[] = {
      {"domain size 0", 2, 8, "4 0 2", kRecords, kHierarchy,
       "domain.txt: the domain size of attribute 1 is 0; it must be at least 1\n"},
      {"negative domain size", 2, 8, "4 2 -2", kRecords, kHierarchy,
       "domain.txt: the domain size of attribute 2 is -2; it must be at least 1\n"},
      {"keys beyond 63 bits", 1, 1, "2147483647 2147483647 3", "0 0 0", kHierarchy,
       "domain.txt: the product of the domain sizes exceeds 2^63 - 1: records cannot be keyed\n"},
      {"code equal to the domain size", 2, 8, kDomain,
       "0 0 1\n1 0 0\n1 1 0\n2 0 1\n4 0 0\n3 1 0\n2 1 1\n0 1 0\n", kHierarchy,
       "records.txt: record 4, attribute 0: code 4 lies outside its domain 0 .. 3\n"},
      {"negative code", 2, 8, kDomain, "0 0 1 1 0 0 1 1 0 2 0 1 3 0 0 3 1 0 2 1 1 0 -1 0",
       kHierarchy, "records.txt: record 7, attribute 1: code -1 lies outside its domain 0 .. 1\n"},
      {"sensitive code outside its domain", 2, 8, kDomain,
       "0 0 1\n1 0 0\n1 1 0\n2 0 2\n3 0 0\n3 1 0\n2 1 1\n0 1 0\n", kHierarchy,
       "records.txt: record 3, attribute 2: code 2 lies outside its domain 0 .. 1\n"},
      {"value without a mapping", 2, 8, kDomain, kRecords,
       "3 2 1\n7\n0 0 0 1 0\n0 0 1 1 0\n0 0 3 1 1\n0 1 0 2 0\n0 1 1 2 0\n1 0 0 1 0\n1 0 1 1 0\n",
       "hierarchy.txt: attribute 0: value 2 occurs in the data but code 2 at level 0 has no "
       "mapping to level 1\n"},
      {"missing mapping higher up", 2, 8, kDomain, kRecords,
       "3 2 1\n7\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n0 1 0 2 0\n1 0 0 1 0\n1 0 1 1 0\n",
       "hierarchy.txt: attribute 0: value 2 occurs in the data but code 1 at level 1 has no "
       "mapping to level 2\n"},
      {"climb leaves the domain", 2, 8, kDomain, kRecords,
       "3 2 1\n8\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 4\n0 0 3 1 1\n0 1 0 2 0\n0 1 1 2 0\n"
       "1 0 0 1 0\n1 0 1 1 0\n",
       "hierarchy.txt: attribute 0: value 2 climbs to code 4 at level 1, outside the domain 0 .. "
       "3\n"},
      {"climb through a code below 0", 2, 8, kDomain, kRecords,
       "3 2 1\n9\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 -1\n0 0 3 1 1\n0 1 0 2 0\n0 1 1 2 0\n"
       "0 1 -1 2 0\n1 0 0 1 0\n1 0 1 1 0\n",
       "hierarchy.txt: attribute 0: value 2 climbs to code -1 at level 1, outside the domain 0 .. "
       "3\n"},
      {"two roots", 2, 8, kDomain, kRecords,
       "3 2 1\n8\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n0 1 0 2 0\n0 1 1 2 0\n"
       "1 0 0 1 0\n1 0 1 1 1\n",
       "hierarchy.txt: attribute 1: value 1 reaches the top level 1 as code 1; all values of an "
       "attribute must meet at the top value 0\n"},
      {"root other than 0", 2, 8, kDomain, kRecords,
       "3 2 1\n8\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n0 1 0 2 1\n0 1 1 2 1\n"
       "1 0 0 1 0\n1 0 1 1 0\n",
       "hierarchy.txt: attribute 0: value 0 reaches the top level 2 as code 1; all values of an "
       "attribute must meet at the top value 0\n"},
      {"single-level attribute holding a code other than 0", 1, 2, kDomain, "0 0 0\n0 1 1\n",
       "3 1 1\n6\n0 0 0 1 0 0 0 1 1 0 0 0 2 1 1 0 0 3 1 1 0 1 0 2 0 0 1 1 2 0\n",
       "hierarchy.txt: attribute 1: value 1 reaches the top level 0 as code 1; all values of an "
       "attribute must meet at the top value 0\n"},
      {"fewer than k records", 9, 8, kDomain, kRecords, kHierarchy,
       "records.txt: the table has 8 records, fewer than k = 9: it can never be k-anonymous\n"},
      {"one record", 2, 1, kDomain, "0 0 1", kHierarchy,
       "records.txt: the table has 1 record, fewer than k = 2: it can never be k-anonymous\n"},
  };
  for (const Case& tc : cases) {
    // All cases share one expectation, so the label is what tells them apart in a failure.
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(check(tc.k, tc.noOfRecord, tc.domain, tc.records, tc.hierarchy), tc.message);
  }
}

// The first input breaks three rules at once: a domain size of 0, codes of 9, and one record for k
// = 9.
TEST(InputCheck, ReportsTheFirstFaultInTheOrderOfTheChecks) {
  // Domain before codes, codes before hierarchies, hierarchies before the record count.
  EXPECT_EQ(check(9, 1, "4 0 2", "9 9 9", kHierarchy),
            "domain.txt: the domain size of attribute 1 is 0; it must be at least 1\n");
  EXPECT_EQ(check(9, 1, kDomain, "9 9 9", kHierarchy),
            "records.txt: record 0, attribute 0: code 9 lies outside its domain 0 .. 3\n");
  // With the domain and codes now valid, only the record count is left to fail.
  EXPECT_EQ(check(9, 1, kDomain, "0 0 0", kHierarchy),
            "records.txt: the table has 1 record, fewer than k = 9: it can never be "
            "k-anonymous\n");
  // Value 1 has no level-0 entry and one record is still fewer than 9; the hierarchy message must
  // win.
  EXPECT_EQ(check(9, 1, kDomain, "1 0 0",
                  "3 2 1\n7\n0 0 0 1 0\n0 0 2 1 1\n0 0 3 1 1\n0 1 0 2 0\n0 1 1 2 0\n"
                  "1 0 0 1 0\n1 0 1 1 0\n"),
            "hierarchy.txt: attribute 0: value 1 occurs in the data but code 1 at level 0 has no "
            "mapping to level 1\n");
}

// Work or memory proportional to a domain size would show here as a slow or failing run, since no
// time is measured.
TEST(InputCheck, HugeDomainsWithFewRecordsAreCheckedQuickly) {
  // A domain size is not an allocation: two codes of a 2^31 - 1 domain climb to the root.
  Config c = makeConfig(1, 0.5, 2, 3);
  // Code 2147483646 is the largest its domain allows, one below the size.
  DataSet d = makeData(c, "2147483647 3 2", "2147483646 0 0\n7 2 1\n");
  GeneralizedAllTable t = makeTable(
      c, "2 2 1\n5\n0 0 2147483646 1 0\n0 0 7 1 0\n1 0 0 1 0\n1 0 2 1 0\n1 0 1 1 0\n");
  EXPECT_EQ(errorOf([&] { checkInputs(c, d, t); }), "<no error>");
}

}  // namespace
