// The split of a top-down tuple: the tables every split of a run reads, the counting of a tuple's
// members into the branches of each attribute and the scoring of those splits on counts, and the
// dealing of the members into the branches of the chosen one.
#pragma once

#include <cstdint>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"
#include "topDownRepair.h"

// What every split of one run looks up, built and checked once per run, so that counting and
// dealing need no further checks.
//  - groupOf[j][T][v]: the branch of level-0 value v of attribute j when a tuple is split to
//    level T, that is v raised to level T through the descent table (the identity for T = 0);
//    every entry names an existing branch.
//  - the codes: the level-0 values of every record, read straight from the data set's cells
//    (stride values per record), which hold them in the narrowest width their domains allow.
struct TopSplitTables {
  std::vector<std::vector<std::vector<int>>> groupOf;
  int noOfQi = 0;
  int stride = 0;  // codes per record: the data set's noOfAttr
  const DataSet* data = nullptr;

  // Calls visit with a pointer to the codes in their width.
  template <class Visit>
  void visitCodes(Visit&& visit) const {
    data->visitCells(visit);
  }
};

// The members of one tuple as the scoring and the split read them.
struct MemberSpan {
  const AttrValue* values;
  const int* members;
  const int* sens;
  int noOfMember;
};

inline MemberSpan top_spanOf(const EquivalenceTuple& tuple) {
  return {tuple.values.data(), tuple.members.data(), tuple.sens.data(), tuple.noOfMember};
}

// The two counts of a branch in one word, members in the low half and sensitive members in the
// high half, so that counting a member is a single addition. No count exceeds the record count.
using PackedCount = uint64_t;
constexpr int kSenShift = 32;

inline PackedCount top_packedMember(int sen) {
  return 1 + (static_cast<PackedCount>(sen) << kSenShift);
}

inline CountTuple top_unpack(PackedCount c) {
  return {static_cast<int>(c & 0xffffffffu), static_cast<int>(c >> kSenShift)};
}

// Builds the split tables of a run over `data`. Throws AlphakError when a record value or a
// descent has no branch (which top_checkValueNumbering rules out first).
TopSplitTables top_buildSplitTables(const Config& config, const DataSet& data,
                                    const GeneralizedAllTable& table);

// ---------------------------------------------------------------------------------------------
// Scoring by counts

// Stores, for every quasi-identifier j, the score that expanding a copy of the tuple along j
// would give (members and number of the flagged, non-empty branches after the repair), computed
// from branch counts alone; both arrays have noOfAttr - 1 entries. Keeps the branch counts of
// every split attribute for top_scoredCounts. With onThreads, a large tuple's members are counted
// in ranges on threads, also from inside a parallel loop over tuples.
void top_scoreSpan(const MemberSpan& tuple, const Config& config,
                   const GeneralizedAllTable& table, const TopSplitTables& tables,
                   int* noOfSatisfyTuple, int* noOfSatisfyBranch, bool onThreads = false);

// The packed branch counts of attribute attr in the last tuple this thread scored, or nullptr
// when it was not split: the members of the best attribute are dealt by them without counting
// again.
const PackedCount* top_scoredCounts(int attr);

// Stores, for every quasi-identifier j, the score that expandValidEqTuple of a copy of `tuple`
// along j followed by top_calculateNoOfSatisfyTupleAndNoOfSatisfyBranch would give, computed
// from branch counts alone. Both arrays have noOfAttr - 1 entries.
void top_scoreAttributes(const EquivalenceTuple& tuple, const Config& config,
                         const GeneralizedAllTable& table, const DataSet& data,
                         const TopSplitTables& tables, int* noOfSatisfyTuple,
                         int* noOfSatisfyBranch);

// ---------------------------------------------------------------------------------------------
// Specialising one tuple

// Deals the parent copy's members, last position first, into one branch per value one level
// lower on attribute j; the parent copy ends empty. No branches (count 0) when it has no members
// or attribute j is at level 0.
BranchList specializeEqTupleSkip(EquivalenceTuple& parentCopy, int attr, const Config& config,
                                 const GeneralizedAllTable& table, const DataSet& data,
                                 int& branchCount);
// Returns `count` empty branches, each with its own copy of `values` and attribute `attr` set to
// (branch number, level).
BranchList createBranch(const std::vector<AttrValue>& values, int noOfAttr, int attr, int count,
                        int level);
// Returns the descent table from level 0 to `level` (>= 1) of attribute `attr`.
GeneralizedLevelTable top_createDescentTable(const GeneralizedAllTable& table, int attr,
                                             int level);
// Returns the record's value at attribute `attr` raised through the descent table, or the value
// itself when the table has no entry for it.
int top_findGroupNo(const DataSet& data, int record, int attr,
                    const GeneralizedLevelTable& descentTable);
// Leaves the parent copy, branches and flags as specializeEqTupleSkip followed by
// top_createSatisfyAndMoveBack would, in one pass over the members, except that a branch that
// ends empty gets no values: nothing reads them.
BranchList top_splitAndSort(EquivalenceTuple& parentCopy, int attr, const Config& config,
                            const GeneralizedAllTable& table, const DataSet& data,
                            int& branchCount, SatisfyFlags& satisfyFlags,
                            const TopSplitTables& tables);
// Sends every branch with fewer than k members or too many sensitive ones back to the parent
// copy, in branch order; returns the flags.
SatisfyFlags top_createSatisfyAndMoveBack(EquivalenceTuple& parentCopy, BranchList& branches,
                                          int branchCount, const Config& config);

// Deals every member of the tuple, from the last position down, to the place its branch of
// attribute attr at level target points at; each place pointer advances.
void top_dealMembers(const MemberSpan& tuple, const TopSplitTables& tables, int attr, int target,
                     int** toMember, int** toFlag);

// Splits the parent copy along attribute `attr` and sorts the branches in one pass over its
// members, as specializeEqTupleSkip and top_createSatisfyAndMoveBack do: the members of the
// unsatisfying branches go straight to the parent copy, branch after branch, and only the
// satisfying branches are made, into `kept` in branch order with their numbers in `numbers`.
// counts, when given, are the split's packed branch counts. Returns the branch count (0 when the
// copy cannot be split).
int top_splitKeeping(EquivalenceTuple& parentCopy, int attr, const Config& config,
                     const GeneralizedAllTable& table, const TopSplitTables& tables,
                     BranchList& kept, std::vector<int>& numbers,
                     const PackedCount* counts = nullptr);

// ---------------------------------------------------------------------------------------------
// Expansion

// Splits and sorts the parent copy along attribute j, then repairs it so that it is empty,
// satisfies (alpha, k), or holds the whole tuple with no branch flagged.
BranchList expandValidEqTuple(EquivalenceTuple& parentCopy, int attr, const Config& config,
                              const GeneralizedAllTable& table, const DataSet& data,
                              int& branchCount, SatisfyFlags& satisfyFlags,
                              const TopSplitTables* tables = nullptr);
