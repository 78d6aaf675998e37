/*
 * Checks the equivalence class, an ordered list that owns its tuples, through its whole life.
 * Tuples are formed from the groups of a Summary, inserted, removed, copied, printed, compared by
 * merge cost, joined in pairs, and finally collapsed wherever their quasi-identifier codes agree.
 * Throughout, members and sens are parallel arrays, and noOfMember, noOfSen and noOfTuple must
 * keep in step with the arrays they count. Many expectations fix an exact order, including the
 * order in which the sort leaves equal keys, so replacing that sort changes results even when the
 * grouping stays right. The diagnostic counters are global and are reset by the test that uses
 * them.
 */
#include "equivalence.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "generalization.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Members of the summary groups from..to-1, group after group.
std::vector<int> groupMembers(const Summary& s, int from, int to) {
  std::vector<int> m;
  for (int g = from; g < to; ++g) m.insert(m.end(), s.groups[g].members.begin(), s.groups[g].members.end());
  return m;
}

// Gives the ids in list order, so one comparison shows both which tuples are left and how they are
// arranged.
std::vector<int> ids(const EquivalenceClass& c) {
  std::vector<int> v;
  for (int i = 0; i < c.noOfTuple; ++i) v.push_back(c[i].id);
  return v;
}

// A tuple with `n` members numbered from `first`, none sensitive.
EquivalenceTuple tupleOfSize(int n, int id, int first = 0) {
  // With n equal to 0 both arrays stay empty, which is how the tests below obtain tuples without
  // members.
  std::vector<int> m, s;
  for (int i = 0; i < n; ++i) {
    m.push_back(first + i);
    s.push_back(0);
  }
  return makeTuple({{0, 0}, {0, 0}}, m, s, id);
}

}  // namespace

// ---- Formation from the summary ----

TEST(EquivalenceFormation, RunsOfEqualQuasiIdentifiersInSummaryOrder) {
  // Attributes: two quasi-identifiers (domains 3, 4) and the sensitive one.
  Config c = makeConfig(1, 0.5, 7, 3);
  // The second argument holds the domain sizes and the third one record per line; records are
  // numbered from 0 in that order. Records 0, 2, 3, 5 and 6 share the quasi-identifiers (1 2) and
  // differ only in the sensitive code.
  DataSet d = makeData(c, "3 4 2",
                       "1 2 0\n"
                       "2 1 1\n"
                       "1 2 1\n"
                       "1 2 1\n"
                       "0 0 0\n"
                       "1 2 0\n"
                       "1 2 1\n");
  Summary s = createSummary(d);
  ASSERT_EQ(s.noOfGroup, 4);  // (2 1 1), (1 2 1), (1 2 0), (0 0 0)
  EquivalenceClass e = generateEquivalenceClass(d, s, c);
  // Groups 1 and 2 agree in their first two cells and follow each other in the summary, so four
  // groups give three tuples. Ids count the tuples from 0.
  ASSERT_EQ(e.noOfTuple, 3);
  EXPECT_EQ(ids(e), (std::vector<int>{0, 1, 2}));

  EXPECT_EQ(e[0].members, (std::vector<int>{1}));
  EXPECT_EQ(e[0].sens, (std::vector<int>{1}));
  EXPECT_EQ(e[0].noOfSen, 1);

  // The (1 2) tuple: the sensitive group's three members first, then the other group's two.
  const EquivalenceTuple& t = e[1];
  EXPECT_EQ(t.noOfMember, 5);
  EXPECT_EQ(t.noOfSen, 3);
  // Compared with the summary and not with fixed record numbers, so the test does not depend on
  // how the summary orders the members inside a group.
  EXPECT_EQ(t.members, groupMembers(s, 1, 3));
  EXPECT_EQ(t.sens, (std::vector<int>{1, 1, 1, 0, 0}));
  // Values are the first group's cells, the sensitive cell included.
  EXPECT_EQ(t.values, (std::vector<AttrValue>{{1, 0}, {2, 0}, {1, 0}}));

  EXPECT_EQ(e[2].members, (std::vector<int>{4}));
  EXPECT_EQ(e[2].noOfSen, 0);
  for (int i = 0; i < e.noOfTuple; ++i) expectTupleConsistent(e[i]);
}

TEST(EquivalenceFormation, OneTupleWhenAllGroupsShareTheirQuasiIdentifiers) {
  Config c = makeConfig(1, 0.5, 6, 2);
  // Attribute 0 is 1 in all six records, and the sensitive codes 0, 1 and 2 occur twice each. That
  // gives three groups of two members, which must run together into a single tuple.
  DataSet d = makeData(c, "2 3", "1 0\n1 2\n1 1\n1 0\n1 2\n1 1\n");
  Summary s = createSummary(d);
  ASSERT_EQ(s.noOfGroup, 3);
  EquivalenceClass e = generateEquivalenceClass(d, s, c);
  ASSERT_EQ(e.noOfTuple, 1);
  EXPECT_EQ(e[0].id, 0);
  EXPECT_EQ(e[0].members, groupMembers(s, 0, 3));
  // Sensitive means code 1 exactly: code 2 is not sensitive. Groups: codes 2, 1, 0.
  EXPECT_EQ(e[0].sens, (std::vector<int>{0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(e[0].noOfSen, 2);
}

TEST(EquivalenceFormation, SensitiveFlagComesFromTheFirstListedAttribute) {
  // senAttrList names attribute 0: records are sensitive by their code in attribute 0.
  Config c = makeConfig(1, 0.5, 4, 3);
  // Set directly, because a configuration text with this list would be rejected: there the first
  // entry must be the last attribute.
  c.senAttrList = {0};
  DataSet d = makeData(c, "2 2 2", "1 0 0\n1 0 0\n0 0 1\n0 1 1\n");
  Summary s = createSummary(d);
  EquivalenceClass e = generateEquivalenceClass(d, s, c);
  ASSERT_EQ(e.noOfTuple, 3);  // (1 0), (0 1), (0 0)
  EXPECT_EQ(e[0].noOfSen, 2);
  // Records 2 and 3 have code 1 in the last attribute but 0 in attribute 0. Their count of 0 shows
  // that the flag follows senAttrList and not the position of the attribute.
  EXPECT_EQ(e[1].noOfSen, 0);
  EXPECT_EQ(e[2].noOfSen, 0);
  EXPECT_EQ(e[2].members, (std::vector<int>{2}));
}

TEST(EquivalenceFormation, EmptySummaryGivesEmptyClass) {
  Config c = makeConfig(1, 0.5, 0, 2);
  DataSet d = makeData(c, "2 2", "");
  Summary s = createSummary(d);
  // No records means no groups, so no tuple may be opened, not even an empty one.
  EquivalenceClass e = generateEquivalenceClass(d, s, c);
  EXPECT_EQ(e.noOfTuple, 0);
  EXPECT_TRUE(e.tuples.empty());
}

// ---- List operations ----

TEST(EquivalenceList, InsertAppendsAndRemoveKeepsOrder) {
  EquivalenceClass e = new_equivalenceClass();
  EXPECT_EQ(e.noOfTuple, 0);
  for (int id = 0; id < 4; ++id) {
    EquivalenceTuple* r = insertEqTupleIntoEqClass(e, tupleOfSize(1, id, 10 * id));
    // The returned pointer refers to the tuple held in the list, so a caller can go on working
    // with it after the insertion.
    EXPECT_EQ(r, e.tuples.back().get());
    EXPECT_EQ(e.noOfTuple, id + 1);
  }
  // Removal hands ownership to the caller; the tuple lives on for as long as this pointer does.
  std::unique_ptr<EquivalenceTuple> out = removeEqTupleFromEqClass(e, 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->id, 1);
  EXPECT_EQ(out->members, (std::vector<int>{10}));  // not destroyed
  EXPECT_EQ(ids(e), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(e.noOfTuple, 3);
  // The argument is a position, not an id: position 2 of the remaining ids 0, 2, 3 holds id 3. The
  // result is not kept, so that tuple is destroyed here.
  removeEqTupleFromEqClass(e, 2);
  EXPECT_EQ(ids(e), (std::vector<int>{0, 2}));

  // A removed record can go into another class and keeps its address.
  EquivalenceClass other;
  // Taken before the move below, which leaves out null. Only the pointer changes hands, so the
  // address stays the same.
  EquivalenceTuple* raw = out.get();
  EXPECT_EQ(insertEqTupleIntoEqClass(other, std::move(out)), raw);
  EXPECT_EQ(other.noOfTuple, 1);
}

TEST(EquivalenceList, RemovingTheOnlyTupleLeavesAReusableEmptyClass) {
  EquivalenceClass e;
  insertEqTupleIntoEqClass(e, tupleOfSize(2, 5));
  removeEqTupleFromEqClass(e, 0);
  EXPECT_EQ(e.noOfTuple, 0);
  EXPECT_TRUE(e.tuples.empty());
  // The emptied class must take new tuples at position 0 with its count starting again from 0.
  insertEqTupleIntoEqClass(e, tupleOfSize(3, 6));
  ASSERT_EQ(e.noOfTuple, 1);
  EXPECT_EQ(e[0].id, 6);
  EXPECT_EQ(e[0].noOfMember, 3);
}

TEST(EquivalenceList, RemoveZeroMemberTuplesKeepsTheOthersInOrder) {
  struct Case {
    std::vector<int> sizes;
    std::vector<int> keptIds;
  };
  // The second case has two neighbouring empty tuples and one at the end. A loop that steps on
  // after each removal would miss the second neighbour, since it moves into the freed position.
  const Case cases[] = {
      {{0, 2, 0, 3}, {1, 3}},
      {{4, 0, 0, 1, 0}, {0, 3}},
      {{0, 0}, {}},
      {{1, 2, 3}, {0, 1, 2}},
      {{}, {}},
  };
  for (const Case& cs : cases) {
    EquivalenceClass e;
    // The id is the position in sizes, so keptIds names the original places of the surviving
    // tuples.
    for (int i = 0; i < static_cast<int>(cs.sizes.size()); ++i)
      insertEqTupleIntoEqClass(e, tupleOfSize(cs.sizes[i], i));
    removeEquivalenceClassWithZeroMember(e);
    EXPECT_EQ(ids(e), cs.keptIds);
    EXPECT_EQ(e.noOfTuple, static_cast<int>(cs.keptIds.size()));
  }
}

// ---- Copies and release ----

TEST(EquivalenceCopy, DeepCopySharesNothing) {
  Config c = makeConfig(1, 0.5, 10, 3);
  EquivalenceTuple src = makeTuple({{1, 2}, {3, 0}, {1, 0}}, {4, 7, 9}, {1, 0, 1}, 8);
  EquivalenceTuple copy = cloneEquivalenceTuple(src, c);
  EXPECT_EQ(copy.values, src.values);
  EXPECT_EQ(copy.members, src.members);
  EXPECT_EQ(copy.sens, src.sens);
  EXPECT_EQ(copy.noOfMember, 3);
  EXPECT_EQ(copy.noOfSen, 2);
  EXPECT_EQ(copy.id, 8);
  // One element is changed in each of the three arrays; an array shared between copy and source
  // would show the change in src below.
  copy.members[0] = 99;
  copy.sens[1] = 1;
  copy.values[0].value = 0;
  EXPECT_EQ(src.members, (std::vector<int>{4, 7, 9}));
  EXPECT_EQ(src.sens, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(src.values[0], (AttrValue{1, 2}));

  EquivalenceClass e;
  // The source is moved away only now that its checks are done; from here on its content is read
  // through e[0].
  insertEqTupleIntoEqClass(e, std::move(src));
  insertEqTupleIntoEqClass(e, makeTuple({{0, 0}, {1, 1}, {0, 0}}, {1}, {0}, 3));
  EquivalenceClass ce = cloneEquivalenceClass(e, c);
  ASSERT_EQ(ce.noOfTuple, 2);
  EXPECT_EQ(ids(ce), (std::vector<int>{8, 3}));
  for (int i = 0; i < 2; ++i) {
    // Equal content is not enough: different addresses show that the copied class holds tuples of
    // its own and not pointers to those of e.
    EXPECT_NE(&ce[i], &e[i]);
    EXPECT_EQ(ce[i].members, e[i].members);
    EXPECT_EQ(ce[i].values, e[i].values);
  }
  // Grows an array, alters a count and a cell, and removes a tuple, all in the copy. The original
  // must keep its two tuples, its three members and its cell {1, 1}.
  ce[0].members.push_back(5);
  ce[0].noOfMember = 4;
  ce[1].values[1].value = 2;
  removeEqTupleFromEqClass(ce, 0);
  EXPECT_EQ(e.noOfTuple, 2);
  EXPECT_EQ(e[0].members, (std::vector<int>{4, 7, 9}));
  EXPECT_EQ(e[0].noOfMember, 3);
  EXPECT_EQ(e[1].values[1], (AttrValue{1, 1}));
}

TEST(EquivalenceCopy, CopyTakesTheConfiguredNumberOfCells) {
  Config c = makeConfig(1, 0.5, 10, 2);
  // The tuple has three cells while the configuration has two attributes. The configured number
  // decides, so the third cell is left behind.
  EquivalenceTuple src = makeTuple({{1, 0}, {2, 0}, {3, 0}}, {0}, {0});
  EXPECT_EQ(cloneEquivalenceTuple(src, c).values.size(), 2u);
}

TEST(EquivalenceCopy, FreeReleasesArrays) {
  EquivalenceTuple t = makeTuple({{1, 0}, {0, 0}}, {1, 2}, {0, 1});
  // Empties the three arrays; the tuple object itself remains and belongs to the caller.
  freeEquivalenceTuple(t);
  EXPECT_TRUE(t.values.empty());
  EXPECT_TRUE(t.members.empty());
  EXPECT_TRUE(t.sens.empty());

  EquivalenceClass e;
  insertEqTupleIntoEqClass(e, tupleOfSize(2, 0));
  insertEqTupleIntoEqClass(e, tupleOfSize(0, 1));
  // Releasing the class drops its tuples and must also bring noOfTuple back to 0, since the count
  // is a separate field.
  freeEquivalenceClass(e);
  EXPECT_EQ(e.noOfTuple, 0);
  EXPECT_TRUE(e.tuples.empty());
}

// ---- Printing and diagnostics ----

TEST(EquivalencePrint, ClassGoesToFileAndStandardOutput) {
  EquivalenceClass e;
  insertEqTupleIntoEqClass(e, makeTuple({{2, 1}, {3, 0}, {1, 0}}, {4, 9}, {1, 0}, 7));
  insertEqTupleIntoEqClass(e, makeTuple({{0, 2}, {0, 0}, {0, 0}}, {}, {}, 2));
  // Cells are printed as (level value), the reverse of their order in AttrValue: {2, 1} appears as
  // (1 2). Two cells are asked for, so the sensitive third one is absent. A tuple without members
  // still prints both headings, each followed by a line of indentation only.
  const std::string expected =
      "---------------------------------------------\n"
      "No. of Eq. Classes: 2\n"
      "      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n"
      "      Eq. Class 0. \n"
      "           Value         : (1 2) (0 3) \n"
      "           id            : 7\n"
      "           No. of Members: 2\n"
      "           No. of Sens   : 1\n"
      "           Members : \n"
      "              4 9 \n"
      "           Sens : \n"
      "              1 0 \n"
      "\n"
      "      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n"
      "      Eq. Class 1. \n"
      "           Value         : (2 0) (0 0) \n"
      "           id            : 2\n"
      "           No. of Members: 0\n"
      "           No. of Sens   : 0\n"
      "           Members : \n"
      "              \n"
      "           Sens : \n"
      "              \n"
      "\n";
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  // Capturing has to begin before the call and ends when the captured text is fetched. The same
  // call also writes to f, so both outputs come from one run.
  testing::internal::CaptureStdout();
  printEquivalenceClass(f, e, 2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, expected);
  // After printing, the file position is at the end, and C requires a repositioning between
  // writing and reading the same stream.
  rewind(f);
  std::string file;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) file.append(buf, n);
  fclose(f);
  EXPECT_EQ(file, expected);

  // An empty class prints only its header.
  testing::internal::CaptureStdout();
  FILE* g = tmpfile();
  printEquivalenceClass(g, EquivalenceClass{}, 2);
  fclose(g);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "---------------------------------------------\nNo. of Eq. Classes: 0\n");
}

TEST(EquivalencePrint, TupleShowsTheGivenNumberOfCells) {
  EquivalenceTuple t = makeTuple({{5, 0}, {6, 1}, {1, 0}}, {3}, {1}, 4);
  FILE* f = tmpfile();
  testing::internal::CaptureStdout();
  // The number of cells comes from the caller: with 3 the sensitive cell (0 1) is shown as well,
  // unlike in the class printed above.
  printEquivalenceTuple(f, t, 3);
  fclose(f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "           Value         : (0 5) (1 6) (0 1) \n"
            "           id            : 4\n"
            "           No. of Members: 1\n"
            "           No. of Sens   : 1\n"
            "           Members : \n"
            "              3 \n"
            "           Sens : \n"
            "              1 \n"
            "\n");
}

TEST(EquivalenceDiagnostics, CountersAccumulateAcrossCalls) {
  // These counters are globals that checkEachEquivalenceClass adds to without clearing, so the
  // totals below hold only from a start at zero.
  temp_noOfSen = 0;
  temp_noOfMem = 0;
  EquivalenceClass e;
  insertEqTupleIntoEqClass(e, makeTuple({{0, 0}, {0, 0}}, {1, 2, 3}, {1, 0, 1}));
  insertEqTupleIntoEqClass(e, makeTuple({{0, 0}, {0, 0}}, {4}, {1}));
  // The first tuple adds 2 sensitive of 3 members, the second 1 of 1, which makes 3 and 4. A null
  // first argument is accepted.
  checkEachEquivalenceClass(nullptr, e);
  EXPECT_EQ(temp_noOfSen, 3);
  EXPECT_EQ(temp_noOfMem, 4);
  checkEachEquivalenceClass(nullptr, e);
  EXPECT_EQ(temp_noOfSen, 6);
  EXPECT_EQ(temp_noOfMem, 8);
  // Clears the globals again so that later tests in the same process do not inherit these totals.
  temp_noOfSen = 0;
  temp_noOfMem = 0;
}

TEST(EquivalenceDiagnostics, OutputFileIsCreatedEmpty) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // directory.
  fs::path dir = fs::temp_directory_path() / ("alphak_eq_out_" + std::to_string(getpid()));
  fs::create_directories(dir);
  Config c = makeConfig(1, 0.5, 1, 2);
  c.outputFile = (dir / "out.txt").string();
  // Creates or truncates the configured file and writes nothing to it; the null first argument is
  // accepted.
  outputGeneralizedData(nullptr, c);
  ASSERT_TRUE(fs::exists(c.outputFile));
  EXPECT_EQ(fs::file_size(c.outputFile), 0u);
  // The temporary stream closes at the end of this statement, so the old contents are in the file
  // before the next call has to clear them.
  std::ofstream(c.outputFile) << "old contents\n";
  outputGeneralizedData(nullptr, c);
  EXPECT_EQ(fs::file_size(c.outputFile), 0u);
  // A file that cannot be created is silently skipped.
  c.outputFile = (dir / "missing" / "out.txt").string();
  EXPECT_NO_THROW(outputGeneralizedData(nullptr, c));
  fs::remove_all(dir);
}

// ---- Distance and merge of two tuples ----

namespace {

// Attribute 0: codes 0..3 paired at level 1, root 0 at level 2; attribute 1 is sensitive.
const char* kPairHierarchy =
    "3 1\n6\n"
    "0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n"
    "0 1 0 2 0\n0 1 1 2 0\n";

// The sensitive cell is fixed at {1, 0} and the flags alternate from 0, so tuples made here differ
// in their quasi-identifier and size.
EquivalenceTuple tupleAt(AttrValue qi, int n, int firstMember = 0) {
  std::vector<int> m, s;
  for (int i = 0; i < n; ++i) {
    m.push_back(firstMember + i);
    s.push_back(i % 2);
  }
  return makeTuple({qi, {1, 0}}, m, s);
}

}  // namespace

TEST(EquivalenceDistance, MemberWeightsOnceThePairReachesTwoK) {
  // A = code 3 at level 0, B = code 0 at level 1: A climbs 2 of 2 levels (1.0), B 1 (0.5).
  struct Case {
    // If mA + mB is below 2k, both costs are weighted by the full member counts. Otherwise one
    // weight is reduced: A's becomes k - mB when A already holds k members, else B's becomes k -
    // mA. The other tuple keeps its full count.
    int k, mA, mB;
    float expected;
  };
  // A reduced weight may be negative and is not raised to zero: in the first case it is 2 - 3 =
  // -1, and the cost is -1.0 + 1.5 = 0.5.
  const Case cases[] = {
      {2, 2, 3, -1 * 1.0f + 3 * 0.5f},  // 5 >= 4, A holds k: A's weight k - mB = -1
      {3, 1, 5, 1 * 1.0f + 2 * 0.5f},   // 6 >= 6, A below k: B's weight k - mA = 2
      {2, 1, 2, 1 * 1.0f + 2 * 0.5f},   // 3 < 4: both weighted in full
      {3, 3, 2, 3 * 1.0f + 2 * 0.5f},   // 5 < 6: both in full
      {3, 3, 4, -1 * 1.0f + 4 * 0.5f},  // both hold k: A's weight 3 - 4
      {3, 4, 2, 1 * 1.0f + 2 * 0.5f},   // 6 >= 6, A holds k: A's weight 3 - 2 = 1
      {2, 1, 9, 1 * 1.0f + 1 * 0.5f},   // A below k: B's weight 2 - 1
  };
  for (const Case& cs : cases) {
    Config c = makeConfig(cs.k, 0.5, 20, 2);
    GeneralizedAllTable g = makeTable(c, kPairHierarchy);
    EquivalenceTuple a = tupleAt({3, 0}, cs.mA), b = tupleAt({0, 1}, cs.mB);
    // Exact comparison works here because the costs 1.0 and 0.5 and their small multiples have
    // exact binary forms.
    EXPECT_EQ(calculateDistanceBetweenEquivalenceTuple(c, g, a, b), cs.expected)
        << "k=" << cs.k << " mA=" << cs.mA << " mB=" << cs.mB;
  }
}

TEST(EquivalenceDistance, FloatSumsThenOneRoundingOfTheWeightedSum) {
  // Three quasi-identifiers; attributes 0 and 2 have four levels, attribute 1 two.
  // A's costs per attribute: 1, 1, 1/3; B's: 1/3, 1, 1.
  Config c = makeConfig(100, 0.5, 20, 4);
  // The first line gives the levels per attribute and the second the number of mappings. A mapping
  // reads attribute, level, code, parent level, parent code: "0 0 1 1 1" lifts code 1 of attribute
  // 0 to code 1 at level 1.
  GeneralizedAllTable g = makeTable(c,
                                    "4 2 4 1\n"
                                    "14\n"
                                    "0 0 0 1 0\n0 0 1 1 1\n0 1 0 2 0\n0 1 1 2 1\n0 2 0 3 0\n0 2 1 3 0\n"
                                    "1 0 0 1 0\n1 0 1 1 0\n"
                                    "2 0 0 1 0\n2 0 1 1 1\n2 1 0 2 0\n2 1 1 2 1\n2 2 0 3 0\n2 2 1 3 0\n");
  // The two tuples meet only at the top of each quasi-identifier. For attribute 0, A climbs 3 of 3
  // levels and B, starting at level 2, 1 of 3. With k at 100 the 1 + 10 members stay below 2k, so
  // both are weighted in full: 11 times 7/3, about 25.67.
  EquivalenceTuple a = makeTuple({{0, 0}, {0, 0}, {1, 2}, {0, 0}}, {0}, {0});
  std::vector<int> m(10), s(10, 0);
  for (int i = 0; i < 10; ++i) m[i] = i + 1;
  EquivalenceTuple b = makeTuple({{1, 2}, {1, 0}, {0, 0}, {1, 0}}, m, s);
  // Double sums would give 25.666666, float products and sum 25.6666698.
  EXPECT_EQ(calculateDistanceBetweenEquivalenceTuple(c, g, a, b), 25.6666679f);
}

TEST(EquivalenceDistance, EqualTuplesCostNothing) {
  Config c = makeConfig(2, 0.5, 20, 2);
  GeneralizedAllTable g = makeTable(c, kPairHierarchy);
  // The 3 + 1 members reach 2k, so A's weight is reduced to 2 - 1 = 1, but neither tuple has to
  // climb and the total is 0.
  EquivalenceTuple a = tupleAt({2, 0}, 3), b = tupleAt({2, 0}, 1);
  EXPECT_EQ(calculateDistanceBetweenEquivalenceTuple(c, g, a, b), 0.0f);
}

TEST(EquivalenceMergeTwo, MembersThenFlagsInOrderWithLiftedValues) {
  Config c = makeConfig(2, 0.5, 20, 2);
  GeneralizedAllTable g = makeTable(c, kPairHierarchy);
  EquivalenceTuple a = makeTuple({{0, 0}, {1, 0}}, {7, 3}, {1, 0}, 4);
  EquivalenceTuple b = makeTuple({{1, 0}, {0, 0}}, {5, 1, 2}, {0, 1, 1}, 9);
  // The first tuple leads: the result takes its id, and its members and flags come before those of
  // the second.
  EquivalenceTuple m = mergeTwoEquivalenceTuple(2, g, a, b);
  EXPECT_EQ(m.id, 4);
  EXPECT_EQ(m.members, (std::vector<int>{7, 3, 5, 1, 2}));
  EXPECT_EQ(m.sens, (std::vector<int>{1, 0, 0, 1, 1}));
  EXPECT_EQ(m.noOfMember, 5);
  EXPECT_EQ(m.noOfSen, 3);
  // Codes 0 and 1 share the parent 0 at level 1, so the quasi-identifier stops there and becomes
  // {0, 1}.
  EXPECT_EQ(m.values, (std::vector<AttrValue>{{0, 1}, {0, 0}}));
  expectTupleConsistent(m);
  // The inputs are unchanged.
  EXPECT_EQ(a.members, (std::vector<int>{7, 3}));
  EXPECT_EQ(b.values[0], (AttrValue{1, 0}));

  EquivalenceTuple far = makeTuple({{3, 0}, {1, 0}}, {8}, {1}, 6);
  // Codes 3 and 0 have different parents at level 1, 1 and 0, so they meet only at the root, level
  // 2. The sensitive cell comes out as {0, 0} although both inputs hold {1, 0}.
  EXPECT_EQ(mergeTwoEquivalenceTuple(2, g, far, a).values, (std::vector<AttrValue>{{0, 2}, {0, 0}}));
}

// ---- Merging identical tuples ----

namespace {

// Two quasi-identifiers with domains 3 and 4, and a sensitive attribute.
struct MergeFixture {
  Config config = makeConfig(1, 0.5, 0, 3);
  DataSet data;
  // The data set has no records; the merge tests need only its domain sizes. It is filled in the
  // constructor body, when config has already been built.
  MergeFixture(const std::string& domains = "3 4 2") { data = makeData(config, domains, ""); }
};

}  // namespace

TEST(EquivalenceMerge, KeysAreMixedRadixOverTheListedAttributes) {
  MergeFixture f;
  EquivalenceClass e;
  insertEqTupleIntoEqClass(e, makeTuple({{2, 0}, {1, 0}, {1, 0}}, {0}, {1}));
  // These cells are at levels 1 and 2, yet the keys below follow from the codes alone. Equal keys
  // therefore mean equal codes and say nothing about levels.
  insertEqTupleIntoEqClass(e, makeTuple({{1, 1}, {3, 2}, {0, 0}}, {1}, {0}));
  int both[] = {0, 1}, reversed[] = {1, 0}, withSensitive[] = {0, 1, 2};
  // Each step multiplies by the domain size of the next listed attribute and adds its code: 2 * 4
  // + 1 = 9 and 1 * 4 + 3 = 7. In reversed order the factor is 3, giving 1 * 3 + 2 = 5 and 3 * 3 +
  // 1 = 10. With the sensitive attribute added, 9 * 2 + 1 = 19.
  EXPECT_EQ(createListFromEquivalenceClass(f.data, e, 2, both), (std::vector<Key>{9, 7}));
  EXPECT_EQ(createListFromEquivalenceClass(f.data, e, 2, reversed), (std::vector<Key>{5, 10}));
  EXPECT_EQ(createListFromEquivalenceClass(f.data, e, 1, both), (std::vector<Key>{2, 1}));
  EXPECT_EQ(createListFromEquivalenceClass(f.data, e, 3, withSensitive), (std::vector<Key>{19, 14}));
  EXPECT_TRUE(createListFromEquivalenceClass(f.data, EquivalenceClass{}, 2, both).empty());
}

TEST(EquivalenceMerge, EmptyAndSingleTupleClasses) {
  MergeFixture f;
  EquivalenceClass e;
  mergeEqClass(e, f.data, f.config);
  EXPECT_EQ(e.noOfTuple, 0);

  insertEqTupleIntoEqClass(e, makeTuple({{2, 1}, {0, 2}, {1, 0}}, {6, 2, 4}, {1, 0, 1}, 5));
  // With a single tuple there is nothing to join, so its id, levels, member order and flags must
  // come through unchanged.
  mergeEqClass(e, f.data, f.config);
  ASSERT_EQ(e.noOfTuple, 1);
  EXPECT_EQ(e[0].id, 5);
  EXPECT_EQ(e[0].values, (std::vector<AttrValue>{{2, 1}, {0, 2}, {1, 0}}));
  EXPECT_EQ(e[0].members, (std::vector<int>{6, 2, 4}));
  EXPECT_EQ(e[0].sens, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(e[0].noOfSen, 2);
}

TEST(EquivalenceMerge, NothingMergesButTheClassIsSortedByDescendingKey) {
  MergeFixture f;
  EquivalenceClass e;
  // Keys 7, 9, 0, 11, 4.
  const AttrValue qi[][2] = {{{1, 0}, {3, 0}}, {{2, 0}, {1, 0}}, {{0, 0}, {0, 0}},
                             {{2, 0}, {3, 0}}, {{1, 0}, {0, 0}}};
  for (int i = 0; i < 5; ++i)
    insertEqTupleIntoEqClass(e, makeTuple({qi[i][0], qi[i][1], {0, 0}}, {i}, {0}, i));
  mergeEqClass(e, f.data, f.config);
  // The keys in descending order are 11, 9, 7, 4, 0, which belong to the tuples 3, 1, 0, 4, 2.
  // Merging therefore reorders a class even when no two tuples are equal, and positions noted
  // before the call no longer apply.
  EXPECT_EQ(ids(e), (std::vector<int>{3, 1, 0, 4, 2}));
  EXPECT_EQ(e[1].values[0], (AttrValue{2, 0}));
  EXPECT_EQ(e[1].members, (std::vector<int>{1}));
}

TEST(EquivalenceMerge, RunsFollowTheSortOrderOfEqualKeys) {
  // Keys 0, 1, 0, 1, 0, 1, 1 sort to positions 5, 3, 6, 1 (key 1) and 4, 0, 2 (key 0).
  Config c = makeConfig(1, 0.5, 0, 2);
  DataSet d = makeData(c, "2 3", "");
  const int key[] = {0, 1, 0, 1, 0, 1, 1};
  EquivalenceClass e;
  // Member numbers carry their tuple in the tens, so 50 and 51 in a merged list point to tuple 5,
  // and ids and sensitive cells can be traced in the same way.
  for (int i = 0; i < 7; ++i) {
    // Tuple i holds members 10i and 10i+1; flags differ per tuple; the sensitive cell is i % 3.
    insertEqTupleIntoEqClass(
        e, makeTuple({{key[i], 0}, {i % 3, 0}}, {10 * i, 10 * i + 1}, {i % 2, 1 - i % 2}, 100 + i));
  }
  mergeEqClass(e, d, c);
  ASSERT_EQ(e.noOfTuple, 2);
  const EquivalenceTuple& one = e[0];
  // The tuple that the sort places first in a run supplies id and cells; the others contribute
  // only members and flags. For key 1 that is tuple 5, not tuple 1, which came first in the input,
  // because the sort does not keep equal keys in input order.
  EXPECT_EQ(one.id, 105);
  EXPECT_EQ(one.values, (std::vector<AttrValue>{{1, 0}, {2, 0}}));  // tuple 5's cells
  EXPECT_EQ(one.members, (std::vector<int>{50, 51, 30, 31, 60, 61, 10, 11}));
  EXPECT_EQ(one.sens, (std::vector<int>{1, 0, 1, 0, 0, 1, 1, 0}));
  EXPECT_EQ(one.noOfMember, 8);
  // Each source tuple has exactly one flagged member, so a run of four tuples counts 4.
  EXPECT_EQ(one.noOfSen, 4);
  const EquivalenceTuple& zero = e[1];
  EXPECT_EQ(zero.id, 104);
  EXPECT_EQ(zero.values, (std::vector<AttrValue>{{0, 0}, {1, 0}}));
  EXPECT_EQ(zero.members, (std::vector<int>{40, 41, 0, 1, 20, 21}));
  EXPECT_EQ(zero.sens, (std::vector<int>{0, 1, 0, 1, 0, 1}));
  expectTupleConsistent(one);
  expectTupleConsistent(zero);
}

TEST(EquivalenceMerge, AllEqualTuplesCollapseIntoTheOneThatSortsFirst) {
  // Four equal keys at positions 0..3 come out of the sort as 2, 3, 0, 1.
  MergeFixture f;
  EquivalenceClass e;
  // Tuple i holds the number i repeated i + 1 times, flagged when i is odd. The length of each
  // stretch in the merged list thus shows which tuple it came from.
  for (int i = 0; i < 4; ++i)
    insertEqTupleIntoEqClass(
        e, makeTuple({{1, 0}, {2, 0}, {i, 0}}, std::vector<int>(i + 1, i), std::vector<int>(i + 1, i % 2), i));
  mergeEqClass(e, f.data, f.config);
  ASSERT_EQ(e.noOfTuple, 1);
  EXPECT_EQ(e[0].id, 2);
  // The third cell is not part of the key, so tuples that differ there still merge, and the value
  // kept is that of tuple 2.
  EXPECT_EQ(e[0].values[2], (AttrValue{2, 0}));
  EXPECT_EQ(e[0].members, (std::vector<int>{2, 2, 2, 3, 3, 3, 3, 0, 1, 1}));
  EXPECT_EQ(e[0].sens, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 0, 1, 1}));
  // Tuple 3 adds four flagged members and tuple 1 adds two, which makes 6 of the 10.
  EXPECT_EQ(e[0].noOfSen, 6);
  EXPECT_EQ(e[0].noOfMember, 10);
}

TEST(EquivalenceMerge, FlagsStayAlignedWithMembers) {
  // Of two equal keys the sort puts the second first.
  MergeFixture f;
  EquivalenceClass e;
  insertEqTupleIntoEqClass(e, makeTuple({{1, 1}, {2, 1}, {0, 0}}, {5, 9}, {1, 0}, 0));
  insertEqTupleIntoEqClass(e, makeTuple({{1, 1}, {2, 1}, {1, 0}}, {2}, {0}, 1));
  mergeEqClass(e, f.data, f.config);
  ASSERT_EQ(e.noOfTuple, 1);
  EXPECT_EQ(e[0].id, 1);
  EXPECT_EQ(e[0].members, (std::vector<int>{2, 5, 9}));
  // Member 5 is the sensitive one and has moved from position 0 to 1, so its flag must move with
  // it. Joining the two arrays in different orders would mark another member.
  EXPECT_EQ(e[0].sens, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(e[0].noOfSen, 1);
  EXPECT_EQ(e[0].values, (std::vector<AttrValue>{{1, 1}, {2, 1}, {1, 0}}));
}

TEST(EquivalenceMerge, WideKeysDoNotCollide) {
  // Domains 2^17 and 2^16: the key of (65536, 0) is 2^32, which a 32-bit key would wrap to 0,
  // the key of (0, 0).
  MergeFixture f("131072 65536 2");
  EquivalenceClass e;
  insertEqTupleIntoEqClass(e, makeTuple({{0, 0}, {0, 0}, {0, 0}}, {0}, {0}, 0));
  insertEqTupleIntoEqClass(e, makeTuple({{65536, 0}, {0, 0}, {0, 0}}, {1}, {0}, 1));
  // This key is 32768 * 65536 + 1 = 2^31 + 1, too large for a signed 32-bit integer. In full width
  // it lies between the other two, hence the order 1, 2, 0 below.
  insertEqTupleIntoEqClass(e, makeTuple({{32768, 0}, {1, 0}, {0, 0}}, {2}, {0}, 2));
  mergeEqClass(e, f.data, f.config);
  EXPECT_EQ(ids(e), (std::vector<int>{1, 2, 0}));
}

TEST(EquivalenceMerge, LargeClassMatchesAReferenceGrouping) {
  // Many tuples over few keys: every run holds exactly the members of its key, each tuple's
  // members contiguous and in their own order.
  MergeFixture f;
  EquivalenceClass e;
  const int n = 3000;
  // A fixed seed gives the same keys in each run, and unsigned arithmetic wraps around by
  // definition, so the generator has no overflow problem.
  unsigned seed = 12345;
  std::vector<int> keyOf(n);
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    int a = (seed >> 16) % 3, b = (seed >> 8) % 4;
    keyOf[i] = a * 4 + b;
    // Tuple i owns members 2i and 2i + 1, with the first one sensitive. Half a member number
    // therefore leads back to the source tuple and so to its key in keyOf.
    insertEqTupleIntoEqClass(e, makeTuple({{a, 0}, {b, 0}, {0, 0}}, {2 * i, 2 * i + 1}, {1, 0}, i));
  }
  mergeEqClass(e, f.data, f.config);
  ASSERT_EQ(e.noOfTuple, 12);
  int total = 0;
  for (int t = 0; t < e.noOfTuple; ++t) {
    const EquivalenceTuple& m = e[t];
    int key = m.values[0].value * 4 + m.values[1].value;
    // All 3 * 4 = 12 keys occur and the order is descending, so position t must hold key 11 - t.
    EXPECT_EQ(key, 11 - t);
    EXPECT_EQ(keyOf[m.id], key);
    // Has to stop the test when it fails, because the loop below reads members in pairs and would
    // run past the end of an odd list.
    ASSERT_EQ(m.members.size() % 2, 0u);
    EXPECT_EQ(m.members[0], 2 * m.id);  // the first tuple of the run gives the id
    for (size_t i = 0; i < m.members.size(); i += 2) {
      EXPECT_EQ(m.members[i + 1], m.members[i] + 1);
      EXPECT_EQ(keyOf[m.members[i] / 2], key);
      EXPECT_EQ(m.sens[i], 1);
      EXPECT_EQ(m.sens[i + 1], 0);
    }
    expectTupleConsistent(m);
    total += m.noOfMember;
  }
  // 3000 tuples bring 6000 members in, and the same number must come out, which would reveal a run
  // that was dropped or cut short.
  EXPECT_EQ(total, 2 * n);
}
