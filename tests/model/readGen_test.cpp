#include "readGen.h"

#include <algorithm>
#include <cstdio>

#include "test_util.h"

namespace {

struct Entry {
  int value, genValue, genLevel;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.value << " -> " << e.genValue << " @" << e.genLevel << "}";
}

std::vector<Entry> entriesOf(const GeneralizedLevelTable& t) {
  std::vector<Entry> out;
  for (const GenEntry& e : t.entries) out.push_back({e.value, e.genValue, e.genLevel});
  EXPECT_EQ(t.noOfEntry, static_cast<int>(t.entries.size()));
  return out;
}

// Attribute 0: codes 0..3 in pairs at level 1, one root at level 2; attribute 1 is sensitive.
const char* kExample =
    "3\n1\n\n6\n"
    "0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n"
    "0 1 0 2 0\n0 1 1 2 0\n";

TEST(ReadGen, BuildsOneTablePerAttributeAndBottomLevel) {
  Config c = makeConfig(1, 0.5, 4, 2);
  GeneralizedAllTable t = makeTable(c, kExample);
  ASSERT_EQ(t.attrs.size(), 2u);
  EXPECT_EQ(t.attrs[0].noOfLevel, 3);
  EXPECT_EQ(t.attrs[1].noOfLevel, 1);
  ASSERT_EQ(t.attrs[0].levels.size(), 3u);
  ASSERT_EQ(t.attrs[1].levels.size(), 1u);
  EXPECT_EQ(entriesOf(t.attrs[0].levels[0]),
            (std::vector<Entry>{{0, 0, 1}, {1, 0, 1}, {2, 1, 1}, {3, 1, 1}}));
  EXPECT_EQ(entriesOf(t.attrs[0].levels[1]), (std::vector<Entry>{{0, 0, 2}, {1, 0, 2}}));
  EXPECT_TRUE(entriesOf(t.attrs[0].levels[2]).empty());
  EXPECT_TRUE(entriesOf(t.attrs[1].levels[0]).empty());
}

TEST(ReadGen, LayoutsAndInterleavedAttributesKeepFileOrderPerTable) {
  Config c = makeConfig(1, 0.5, 4, 3);
  const char* texts[] = {
      // Lines of attributes 0 and 1 interleaved, in any order of levels.
      "3 2 1\n7\n1 0 1 1 0\n0 1 1 2 0\n0 0 3 1 1\n1 0 0 1 0\n0 0 0 1 0\n0 1 0 2 0\n0 0 2 1 1\n",
      "3 2 1 7 1 0 1 1 0 0 1 1 2 0 0 0 3 1 1 1 0 0 1 0 0 0 0 1 0 0 1 0 2 0 0 0 2 1 1",
      "3\r\n2\r\n1\r\n\r\n7\r\n1 0 1 1 0\r\n0\t1 1 2 0\n0 0 3\n1 1\n1 0 0 1 0 0 0 0 1 0\n"
      "0 1 0 2 0 0 0 2 1 1   trailing text is not read",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    GeneralizedAllTable t = makeTable(c, text);
    EXPECT_EQ(entriesOf(t.attrs[0].levels[0]),
              (std::vector<Entry>{{3, 1, 1}, {0, 0, 1}, {2, 1, 1}}));
    EXPECT_EQ(entriesOf(t.attrs[0].levels[1]), (std::vector<Entry>{{1, 0, 2}, {0, 0, 2}}));
    EXPECT_EQ(entriesOf(t.attrs[1].levels[0]), (std::vector<Entry>{{1, 0, 1}, {0, 0, 1}}));
  }
}

TEST(ReadGen, LookupTakesTheFirstEntryOfACode) {
  GeneralizedLevelTable t;
  insertGeneralizedLevelTable(t, 2, 1, 0);
  insertGeneralizedLevelTable(t, 0, 1, 1);
  insertGeneralizedLevelTable(t, 2, 1, 5);  // a later line for code 2 loses
  EXPECT_EQ(entriesOf(t), (std::vector<Entry>{{2, 0, 1}, {0, 1, 1}, {2, 5, 1}}));
  EXPECT_EQ(t.find(2), 0);
  EXPECT_EQ(t.find(0), 1);
  EXPECT_EQ(t.find(1), -1);
  EXPECT_EQ(t.find(3), -1);
  EXPECT_EQ(t.find(-1), -1);
}

TEST(ReadGen, LookupFindsSparseHugeAndNegativeCodes) {
  // Codes far beyond the number of entries are found in the sparse list, and an index that grows
  // later still gives the first entry of every code.
  GeneralizedLevelTable t;
  std::vector<int> codes = {3000000, -7, 2000000000, 5, 900, 3000000, 1, 0, 64, 2, 200, 901};
  for (int i = 0; i < 300; ++i) codes.push_back(10 + i);
  for (size_t i = 0; i < codes.size(); ++i)
    insertGeneralizedLevelTable(t, codes[i], 1, static_cast<int>(i));
  for (size_t i = 0; i < codes.size(); ++i) {
    size_t first = std::find(codes.begin(), codes.end(), codes[i]) - codes.begin();
    EXPECT_EQ(t.find(codes[i]), static_cast<int>(first)) << codes[i];
  }
  for (int absent : {4, 899, 2999999, 3000001, -1, 2147483647, 1 << 22})
    EXPECT_EQ(t.find(absent), -1) << absent;
  // The direct index stays proportional to the entries.
  EXPECT_LT(t.firstOf.size(), 8 * codes.size() + 1024);
  // Indexing the same entries at once gives the same look-ups.
  GeneralizedLevelTable bulk = t;
  indexGeneralizedLevelTable(bulk);
  for (int code : codes) EXPECT_EQ(bulk.find(code), t.find(code)) << code;
  for (int absent : {4, 899, 2999999, 3000001, -1, 2147483647, 1 << 22})
    EXPECT_EQ(bulk.find(absent), -1) << absent;
}

TEST(ReadGen, SparseAndHugeCodesOfAFileAreFoundAtTheirFirstLine) {
  // Codes spaced 5 apart (in the direct index), 1,000 apart (beyond it: a binary search), from
  // 2^22 and negative ones, in descending order so that nothing arrives sorted, and every code
  // given twice: the first line wins.
  for (auto [base, step] : {std::pair{0, 5}, {0, 1000}, {1 << 22, 5}, {-3000, 5}}) {
    std::vector<int> codes;
    for (int i = 499; i >= 0; --i) codes.push_back(base + step * i);
    std::string text = "2 1\n" + std::to_string(2 * codes.size()) + "\n";
    for (int round = 0; round < 2; ++round)
      for (int v : codes) text += "0 0 " + std::to_string(v) + " 1 " + std::to_string(round) + "\n";
    Config c = makeConfig(1, 0.5, 1, 2);
    GeneralizedAllTable t = makeTable(c, text);
    const GeneralizedLevelTable& lt = t.attrs[0].levels[0];
    for (size_t i = 0; i < codes.size(); ++i) {
      ASSERT_EQ(lt.find(codes[i]), static_cast<int>(i)) << base << " " << codes[i];
      ASSERT_EQ(lt.find(codes[i] + 1), -1) << base << " " << codes[i];
    }
    EXPECT_LT(lt.firstOf.size(), 8 * lt.entries.size() + 1024) << base;
  }
}

TEST(ReadGen, RuleBreachesGiveTheirMessagesInTheOrderOfTests) {
  Config c = makeConfig(1, 0.5, 4, 3);  // 3 attributes; level counts 3 2 1 below
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      // Rule 1 comes first, even when the attribute number is out of range as well.
      {"0 1 0 1 0",
       "Bottom level should be smaller than top level!\n"
       "Now, the bottom level is 1 and the top level is 1 for attribute 0.\n"},
      {"7 1 0 1 0",
       "Bottom level should be smaller than top level!\n"
       "Now, the bottom level is 1 and the top level is 1 for attribute 7.\n"},
      {"0 2 0 1 0",
       "Bottom level should be smaller than top level!\n"
       "Now, the bottom level is 2 and the top level is 1 for attribute 0.\n"},
      {"-1 1 0 0 0",
       "Bottom level should be smaller than top level!\n"
       "Now, the bottom level is 1 and the top level is 0 for attribute -1.\n"},
      // Rule 2: the number of attributes is exclusive.
      {"3 0 0 1 0",
       "The attribute no. should be smaller than the no. of attributes!\n"
       "Now, the attribute no. is 3 and the no. of attributes is 3.\n"},
      // A negative attribute number: after rule 2, before rule 3.
      {"-1 0 0 9 0", "hierarchy.txt: mapping line with attribute number -1; attribute numbers "
                     "cannot be negative\n"},
      // Rule 3: a top level equal to the number of levels, naming the attribute.
      {"1 1 0 2 0",
       "Top level should be smaller than the no. of levels!\n"
       "Now, the top level is 2 and the no. of levels is 2 for attribute 1.\n"},
      {"0 -1 0 3 0",
       "Top level should be smaller than the no. of levels!\n"
       "Now, the top level is 3 and the no. of levels is 3 for attribute 0.\n"},
      // An attribute with one level accepts no line: rule 1 or rule 3.
      {"2 0 0 1 0",
       "Top level should be smaller than the no. of levels!\n"
       "Now, the top level is 1 and the no. of levels is 1 for attribute 2.\n"},
      {"2 0 0 0 0",
       "Bottom level should be smaller than top level!\n"
       "Now, the bottom level is 0 and the top level is 0 for attribute 2.\n"},
      // A negative level: after rule 3.
      {"0 -1 0 0 0",
       "hierarchy.txt: mapping line for attribute 0 with bottom level -1; levels cannot be "
       "negative\n"},
      {"0 -2 0 1 0",
       "hierarchy.txt: mapping line for attribute 0 with bottom level -2; levels cannot be "
       "negative\n"},
      // A line that climbs more than one level.
      {"0 0 0 2 0",
       "hierarchy.txt: mapping line for attribute 0 climbs from level 0 to level 2; a mapping "
       "must climb exactly one level\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.line);
    // The bad line stands second, after a good one, and a second bad line follows it: only the
    // first breach is reported.
    std::string text = std::string("3 2 1\n4\n0 0 0 1 0\n") + tc.line + "\n0 5 0 5 0\n1 0 0 1 0\n";
    EXPECT_EQ(errorOf([&] { makeTable(c, text); }), tc.message);
    // insertGeneralizedAllTable applies the same tests to one line.
    GeneralizedAllTable t = makeTable(c, "3 2 1\n3\n0 0 0 1 0 0 1 0 2 0 1 0 0 1 0\n");
    int v[5];
    sscanf(tc.line, "%d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4]);
    EXPECT_EQ(errorOf([&] { insertGeneralizedAllTable(t, c, v[0], v[1], v[2], v[3], v[4]); }),
              tc.message);
  }
}

TEST(ReadGen, InsertAppendsAGoodLineToItsTable) {
  Config c = makeConfig(1, 0.5, 4, 2);
  GeneralizedAllTable t = makeTable(c, kExample);
  insertGeneralizedAllTable(t, c, 0, 1, 3, 2, 0);
  EXPECT_EQ(entriesOf(t.attrs[0].levels[1]),
            (std::vector<Entry>{{0, 0, 2}, {1, 0, 2}, {3, 0, 2}}));
}

TEST(ReadGen, RejectsShortOrMalformedFilesWithOneMessage) {
  Config c = makeConfig(1, 0.5, 4, 2);
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "hierarchy.txt: holds fewer than the 2 level counts announced\n"},
      {"3\n\n", "hierarchy.txt: the file ends before number of levels\n"},
      {"3 1", "hierarchy.txt: the file ends before number of mapping lines\n"},
      {"3 x 1", "hierarchy.txt: line 1: number of levels: \"x\" is not an integer\n"},
      {"0 1 0", "hierarchy.txt: line 1: attribute 0 has 0 levels; at least 1 is needed\n"},
      {"2\n-1\n0", "hierarchy.txt: line 2: attribute 1 has -1 levels; at least 1 is needed\n"},
      {"2 1 -1", "hierarchy.txt: line 1: the number of mapping lines is -1\n"},
      // A huge count in a short file is an error, not an allocation.
      {"2 1 2000000000 0 0 0 1 0", "hierarchy.txt: holds fewer than the 2000000000 mapping lines announced\n"},
      {"2 1 3\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1",
       "hierarchy.txt: the file ends before general value of a mapping line\n"},
      {"2 1 3\n0 0 0 1 0\n0 0 1 1 0\n\n\n\n\n\n\n\n\n\n\n\n",
       "hierarchy.txt: the file ends before attribute number of a mapping line\n"},
      {"2 1 2\n0 0 0 1 0\n0 0 one 1 0\n",
       "hierarchy.txt: line 3: value of a mapping line: \"one\" is not an integer\n"},
      // Levels that no line can reach.
      {"3 1 1\n0 0 0 1 0\n",
       "hierarchy.txt: the level counts announce 2 levels above the raw ones but only 1 mapping "
       "lines follow; every level below the top needs at least one mapping line\n"},
      {"2000000000 1 0\n",
       "hierarchy.txt: the level counts announce 1999999999 levels above the raw ones but only 0 "
       "mapping lines follow; every level below the top needs at least one mapping line\n"},
      // ...but a rule breach in the lines is reported first, with its own message.
      {"3 1 1\n0 1 0 1 0\n",
       "Bottom level should be smaller than top level!\n"
       "Now, the bottom level is 1 and the top level is 1 for attribute 0.\n"},
      {"2000000000 1 1\n0 0 0 2000000000 0\n",
       "Top level should be smaller than the no. of levels!\n"
       "Now, the top level is 2000000000 and the no. of levels is 2000000000 for attribute 0.\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(errorOf([&] { makeTable(c, tc.text); }), tc.message);
  }
}

TEST(ReadGen, MissingFileIsReportedWithItsPath) {
  TempDir dir;
  Config c = makeConfig(1, 0.5, 4, 2);
  c.genFile = dir.file("hierarchy.txt");
  EXPECT_EQ(errorOf([&] { readGen(c); }), "File " + c.genFile + " does not exist!\n");
  dir.write("hierarchy.txt", kExample);
  EXPECT_EQ(readGen(c).attrs[0].levels[0].noOfEntry, 4);
}

}  // namespace
