// Top-down specialization: starts from one tuple at the top of every hierarchy and, iteration by
// iteration, splits every open tuple one level down along the attribute whose satisfying branches
// hold the most records, repairing each split so that what stays behind still satisfies
// (alpha, k).
#pragma once

#include <cstdint>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"
#include "report.h"

// The branches of one split, in branch-number order; branch b stands for value b of the target
// level.
using BranchList = std::vector<EquivalenceTuple>;
// One flag per branch: 1 for a branch that satisfies (alpha, k) and holds its members.
using SatisfyFlags = std::vector<int>;

// What every split of one run looks up, built and checked once per run, so that counting and
// dealing need no further checks.
//  - groupOf[j][T][v]: the branch of level-0 value v of attribute j when a tuple is split to
//    level T, that is v raised to level T through the descent table (the identity for T = 0);
//    every entry names an existing branch.
//  - codes: the level-0 values of the quasi-identifiers of every record (noOfQi per record,
//    row-major) in the narrowest width that holds them, small enough to stay in cache while
//    tuples are counted; 0 for an attribute that is never split.
struct TopSplitTables {
  std::vector<std::vector<std::vector<int>>> groupOf;
  int noOfQi = 0;
  int codeBytes = 0;  // 1, 2 or 4: which of the three arrays holds the codes
  std::vector<uint8_t> codes8;
  std::vector<uint16_t> codes16;
  std::vector<int32_t> codes32;

  // Calls visit with a pointer to the codes in their width.
  template <class Visit>
  void visitCodes(Visit&& visit) const {
    if (codeBytes == 1)
      visit(codes8.data());
    else if (codeBytes == 2)
      visit(codes16.data());
    else
      visit(codes32.data());
  }
};

// A tuple reduced to its two counts: the repair's decisions depend on nothing else.
struct CountTuple {
  int noOfMember = 0;
  int noOfSen = 0;
};

// ---------------------------------------------------------------------------------------------
// Driver

// Runs the top-down specialization and its report. Returns the status of closing "debug.txt";
// moves the final class into *finalOut when given. Throws AlphakError when the hierarchy does not
// number its values the way the split needs (top_checkValueNumbering).
int topDownAlphaMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                     EquivalenceClass* finalOut = nullptr);

// Throws AlphakError, naming config.genFile, the attribute, level and value, unless for every
// quasi-identifier attribute with two levels or more: the values of each level below the top are
// 0 .. noOfEntry - 1 with one entry each, every entry climbs exactly one level to a value that the
// next level numbers (0 at the top), and every record value is numbered at level 0.
void top_checkValueNumbering(const Config& config, const DataSet& data,
                             const GeneralizedAllTable& table);

// Returns a class holding the single tuple with every attribute at (0, top level), every record
// in file order, and a sensitive flag for each record whose last attribute is 1.
EquivalenceClass top_generalize2TopLevel(const DataSet& data, const GeneralizedAllTable& table);

// Builds the split tables of a run over `data`. Throws AlphakError when a record value or a
// descent has no branch (which top_checkValueNumbering rules out first).
TopSplitTables top_buildSplitTables(const Config& config, const DataSet& data,
                                    const GeneralizedAllTable& table);

// Specializes every tuple of proEqClass once, in order, and refills it with the branches to go on
// with; the rest of each tuple goes to finalEqClass. A tuple's attributes are scored by counts
// (top_scoreAttributes) and the tuple itself is expanded along its best attribute (along
// attribute 0 when none scores), which fills both classes exactly as expanding every parent copy
// (top_generateAllExpandValidEqTuple) and handing over (top_processBestAttribute) would.
void top_specializeOpenTuples(EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass,
                              const Config& config, const DataSet& data,
                              const GeneralizedAllTable& table, const TopSplitTables& tables);

// Runs the whole specialization from the top-level tuple until no tuple is open, filing the final
// tuples in finalEqClass exactly as repeated top_specializeOpenTuples calls would, but with the
// open tuples' members kept in two arrays of the run instead of a tuple object each. Prints
// " Iteration No %d" at the head of every iteration and the progress line when printIterations.
void top_runSpecialization(const Config& config, const DataSet& data,
                           const GeneralizedAllTable& table, const TopSplitTables& tables,
                           EquivalenceClass& finalEqClass, bool printIterations);

// Stores, for every quasi-identifier j, the score that expandValidEqTuple of a copy of `tuple`
// along j followed by top_calculateNoOfSatisfyTupleAndNoOfSatisfyBranch would give, computed
// from branch counts alone. Both arrays have noOfAttr - 1 entries.
void top_scoreAttributes(const EquivalenceTuple& tuple, const Config& config,
                         const GeneralizedAllTable& table, const DataSet& data,
                         const TopSplitTables& tables, int* noOfSatisfyTuple,
                         int* noOfSatisfyBranch);

// Returns the best attribute from Q scores: most satisfied members, then most satisfying
// branches, then the lowest index; -1 when every score is 0.
int top_chooseBestAttribute(const int* noOfSatisfyTuple, const int* noOfSatisfyBranch, int q);

// Expands parent copy (t, j) along attribute j for t in 0 .. n - 1 and j in 0 .. Q - 1; the
// tables are indexed t * Q + j. Fills branchCounts and satisfyFlags; returns the branch lists.
std::vector<BranchList> top_generateAllExpandValidEqTuple(
    std::vector<EquivalenceTuple>& parentCopies, int n, const Config& config,
    const DataSet& data, const GeneralizedAllTable& table, std::vector<int>& branchCounts,
    std::vector<SatisfyFlags>& satisfyFlags, const TopSplitTables* tables = nullptr);

// For each tuple t, files the parent copy of its best attribute in finalEqClass and that
// attribute's non-empty branches in proEqClass (or files copy (t, 0) when no attribute scores);
// the other copies and branches are released with the tables. Returns n.
int top_processBestAttribute(EquivalenceClass& finalEqClass, EquivalenceClass& proEqClass, int n,
                             std::vector<EquivalenceTuple>& parentCopies,
                             std::vector<BranchList>& branchLists,
                             const std::vector<int>& branchCounts,
                             const std::vector<SatisfyFlags>& satisfyFlags, const Config& config);

// Returns the best attribute of one tuple from its Q scores (arrays indexed by attribute): most
// satisfied members, then most satisfying branches, then the lowest index; -1 when no attribute
// has a flagged, non-empty branch.
int top_findBestAttrbuteForSpecialization(const EquivalenceTuple* parentCopies,
                                          const BranchList* branchLists, const int* branchCounts,
                                          const SatisfyFlags* satisfyFlags, const Config& config);

// Stores the members and the number of the flagged, non-empty branches of one split.
void top_calculateNoOfSatisfyTupleAndNoOfSatisfyBranch(const EquivalenceTuple& parentCopy,
                                                       const BranchList& branches, int branchCount,
                                                       const SatisfyFlags& satisfyFlags,
                                                       int& noOfSatisfyTuple,
                                                       int& noOfSatisfyBranch);

// Hands the tuple to the class when it has members; otherwise drops it.
void moveBestSpecialization2FinalEqClass(EquivalenceClass& eqClass, EquivalenceTuple&& tuple);

// ---------------------------------------------------------------------------------------------
// Member and sensitive bookkeeping. Members and flags stay parallel and in order; new members
// are appended; an empty tuple holds no arrays.

// Takes out the member and flag at `position`, keeping the order of the rest.
void top_removeMemberSen_One(EquivalenceTuple& tuple, int position, int& member, int& flag);
// Hands the tuple's arrays over (they are moved out) with its counts; the counts stay. Returns
// noOfSen.
int top_removeMemberSen_All(EquivalenceTuple& tuple, std::vector<int>& members,
                            std::vector<int>& flags, int& count, int& senCount);
// Appends one member and its flag.
void top_insertMemberSen_One(EquivalenceTuple& tuple, int member, int flag);
// Appends the first `count` pairs; noOfSen grows by senCount as given. A count <= 0 does nothing.
void top_insertMemberSen_All(EquivalenceTuple& tuple, const std::vector<int>& members,
                             const std::vector<int>& flags, int count, int senCount);
// Moves the member at `position` of source to the end of target.
void top_moveMemberSen_One(EquivalenceTuple& source, EquivalenceTuple& target, int position);
// Appends all of source's members to target in order and empties source (values untouched).
void top_moveMemberSen_All(EquivalenceTuple& source, EquivalenceTuple& target);
// Moves the members at the given ascending positions of source to the end of target, highest
// position first, as that many top_moveMemberSen_One calls would; one compaction pass.
void top_moveMemberSen_Positions(EquivalenceTuple& source, EquivalenceTuple& target,
                                 const std::vector<int>& positions);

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

// ---------------------------------------------------------------------------------------------
// Expansion and repair of the parent copy

// Splits and sorts the parent copy along attribute j, then repairs it so that it is empty,
// satisfies (alpha, k), or holds the whole tuple with no branch flagged.
BranchList expandValidEqTuple(EquivalenceTuple& parentCopy, int attr, const Config& config,
                              const GeneralizedAllTable& table, const DataSet& data,
                              int& branchCount, SatisfyFlags& satisfyFlags,
                              const TopSplitTables* tables = nullptr);
// Repairs a parent copy with fewer than k members. Stops when a nested step moves nothing.
void top_processInsuffK(EquivalenceTuple& parentCopy, BranchList& branches,
                        SatisfyFlags& satisfyFlags, int branchCount, const Config& config);
// Moves `need` non-sensitive members from the flagged branches' surpluses into the parent copy,
// or dissolves every flagged branch into it when they cannot spare that many.
void top_moveNonSenUp(EquivalenceTuple& parentCopy, BranchList& branches,
                      SatisfyFlags& satisfyFlags, int branchCount, int need,
                      const Config& config);
// Moves up to `need` sensitive members from the flagged branches' allowances into the parent
// copy, or falls back to non-sensitive ones when none can be spared.
void top_moveSenUp(EquivalenceTuple& parentCopy, BranchList& branches, SatisfyFlags& satisfyFlags,
                   int branchCount, int need, const Config& config);
// Moves the branch's first `take` non-sensitive members to the parent copy.
void top_moveNonSenUp_One(EquivalenceTuple& parentCopy, EquivalenceTuple& branch, int take);
// Moves the branch's first `take` sensitive members to the parent copy.
void top_moveSenUp_One(EquivalenceTuple& parentCopy, EquivalenceTuple& branch, int take);
// Dissolves the last flagged, non-empty branch into the parent copy.
void top_moveOneSatifiedUp(EquivalenceTuple& parentCopy, BranchList& branches,
                           SatisfyFlags& satisfyFlags, int branchCount);

// Returns the least number of non-sensitive members the tuple must gain to satisfy alpha.
int top_findNoOfNonSenRequire(const EquivalenceTuple& tuple, const Alpha& alpha);
// Returns the largest number of sensitive members the tuple can gain and still satisfy alpha
// (noOfRecord when alpha >= 1).
int top_findNoOfSenRequire(const EquivalenceTuple& tuple, const Config& config);
// Returns the fewest members a tuple with its sensitive members must keep: the larger of k and
// the least count whose alpha bound admits them.
int top_findMinNoOfMemberSatisfyK(const EquivalenceTuple& tuple, const Config& config);
// Returns max(trunc((s - alpha) / alpha - m), 1).
int top_findMinNoOfNonSen_forK(const EquivalenceTuple& tuple, const Config& config);
