// Top-down specialization: starts from one tuple at the top of every hierarchy and, iteration by
// iteration, splits every open tuple one level down along the attribute whose satisfying branches
// hold the most records, repairing each split so that what stays behind still satisfies
// (alpha, k). This module is the run itself; the split and the repair have their own.
#pragma once

#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"
#include "report.h"
#include "topDownRepair.h"
#include "topDownSplit.h"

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
// open tuples' members kept in two arrays of the run instead of a tuple object each. A tuple
// depends only on its parent, so the branches of large tuples are specialized on threads, each
// with all below it; the final tuples are then filed iteration by iteration in the iterations'
// order. With printIterations, prints " Iteration No %d" for every iteration (once all are done)
// and the progress line while the run goes on.
void top_runSpecialization(const Config& config, const DataSet& data,
                           const GeneralizedAllTable& table, const TopSplitTables& tables,
                           EquivalenceClass& finalEqClass, bool printIterations);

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
