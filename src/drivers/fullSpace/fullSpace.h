// Full-space search: the lattice of attribute sets and their candidate level vectors, and the
// driver that walks it level by level and applies the least-distorting passing vector.
#pragma once

#include <cstdio>
#include <optional>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"
#include "report.h"

// A counted list of attribute numbers (quasi-identifiers), ascending in the lattice.
struct AttrList {
  int size = 0;
  std::vector<int> attrs;
};

// One candidate level vector of an attribute set.
struct GeneralizationDomain {
  int isAlpha = 0;            // 1: passed, or lies at or above a passing vector of its set
  std::vector<int> genLevel;  // steps per attribute of the set's attrList, same order
};

// One attribute set with its candidate vectors.
struct GeneralizationDomainSet {
  int noOfDomain = 0;
  std::vector<GeneralizationDomain> domains;  // creation order; children precede parents
  std::vector<int> hasSubset;  // entry k: a join used a smaller set lacking attrList.attrs[k]
  AttrList attrList;
};

// All attribute sets of one size, in creation order.
struct AllGeneralizationDomainSet {
  int noOfSet = 0;
  std::vector<GeneralizationDomainSet> sets;
};

// Returns a lattice level with no sets.
AllGeneralizationDomainSet AllGeneralizationDomainSet_new();
// Returns a set with no attributes and no vectors.
GeneralizationDomainSet GeneralizationDomainSet_new();
// Returns a zeroed vector.
GeneralizationDomain GeneralizationDomain_new();
// Appends a vector with isAlpha 0 that takes over `genLevel`.
void insertGeneralizationDomain2GeneralizationDomainSet(GeneralizationDomainSet& set,
                                                        std::vector<int> genLevel);
// Appends the set, taking over its arrays.
void insertGeneralizationDomainSet2AllGeneralizationDomainSet(AllGeneralizationDomainSet& all,
                                                              GeneralizationDomainSet&& set);
// Releases the set's vectors, attribute list and join bookkeeping; the record stays.
void free_GeneralizationDomainSet(GeneralizationDomainSet& set);
// Releases the contents of every set and the set array; the record stays.
void free_AllGeneralizationDomainSet(AllGeneralizationDomainSet& all);
// Removes the vector at `index`, keeping the order of the others.
void removeGeneralizationDomain(GeneralizationDomainSet& set, int index);
// Releases and removes the set at `index`, keeping the order of the others.
void removeGeneralizationDomainSet(AllGeneralizationDomainSet& all, int index);

// Returns the sets {0} .. {count - 1}; set i holds the vectors (0) .. (levelCounts[i] - 1).
AllGeneralizationDomainSet generateSingleDimension(int count, const std::vector<int>& levelCounts);
// Returns the union of two lists of equal size that differ in exactly one attribute, ordered as
// b with a's extra attribute inserted in ascending place, or nothing. posA[k] / posB[k] receive
// the index of the union's entry k in a / b, or -1 where that list lacks it.
std::optional<AttrList> getLargerAttributeList(const AttrList& a, const AttrList& b,
                                               std::vector<int>& posA, std::vector<int>& posB);
// Appends to s every join of a passing vector of a with a passing vector of b that agrees with
// it on the shared attributes; a's vectors outer, b's inner.
void generateLargerDomain(GeneralizationDomainSet& s, const GeneralizationDomainSet& a,
                          const GeneralizationDomainSet& b, const std::vector<int>& posA,
                          const std::vector<int>& posB);
// Returns the index of the first set whose first list.size attributes equal the list, or -1.
int searchAttrList_AllGeneralizationDomainSet(const AllGeneralizationDomainSet& all,
                                              const AttrList& list);
// Keeps in s, in order, only the vectors whose levels also occur in t (isAlpha ignored).
void intersectionTwoGenDomainSet(GeneralizationDomainSet& s, const GeneralizationDomainSet& t);
// Returns the sets one attribute larger: joins of every pair of sets of `level`, keeping only
// sets all of whose smaller subsets were present and that hold at least one vector.
AllGeneralizationDomainSet generateLargerDimension(const AllGeneralizationDomainSet& level);
// Returns 1 when v.genLevel[k] >= u.genLevel[k] for every k < count, else 0.
int checkIsParent(const GeneralizationDomain& u, const GeneralizationDomain& v, int count);
// Sets isAlpha on every vector after `index` that lies at or above the vector at `index`.
void markAllParent(GeneralizationDomainSet& set, int index);
// Prints the lattice level to standard output; `file` is not written.
void print_AllGeneralizationDomainSet(FILE* file, const AllGeneralizationDomainSet& all);
// Demonstration on three attributes of 3, 2 and 2 levels; truncates "debug.txt".
void testFullSpace();

// The worst case of a search over a lattice: what it holds when every vector passes, so that
// every candidate of every attribute set is built.
struct LatticeSize {
  double sets = 0;       // attribute sets over all passes
  double vectors = 0;    // level vectors over all attribute sets
  double product = 1;    // the product of the level counts: the vectors of the last set
  double peakBytes = 0;  // the most memory two consecutive passes can hold at once
};
// Returns the worst case of the search over quasi-identifiers with these level counts, on a
// table of `tuples` starting tuples at most.
LatticeSize fullSpace_latticeSize(const std::vector<int>& levelCounts, long long tuples);
// Most level vectors a search may build. The building and joining of the vectors alone costs
// about a microsecond each (1.6 million vectors: 2 s), so a larger lattice is a run of minutes to
// hours however small its table; the census lattice holds at most 69,119.
constexpr double kMaxLatticeVectors = 4194304;
// Throws AlphakError, before any search, when the worst case of the lattice builds more than
// kMaxLatticeVectors vectors or needs more than `memoryBytes`: the message names the lattice's
// size and suggests another driver.
void fullSpace_checkLatticeFits(const std::vector<int>& levelCounts, long long tuples,
                                double memoryBytes, const Config& config);
// Returns the memory the process may use: the machine's physical memory, or the address-space
// limit where that is lower.
double fullSpace_memoryBytes();

// Returns a deep copy of the class with every quasi-identifier outside `attrList` set to (0, 0),
// merged.
EquivalenceClass cloneEquivalenceClassWithProjection(const EquivalenceClass& eqClass, int noOfAttr,
                                                     const AttrList& attrList, const DataSet& data,
                                                     const Config& config);
// Applies the vector's step counts to the listed attributes of the class, then merges it.
void fullSpaceGeneralize(EquivalenceClass& eqClass, const DataSet& data, const Config& config,
                         const GeneralizedAllTable& table, const AttrList& attrList,
                         const GeneralizationDomain& domain);
// Tests every vector of the level that is not yet marked, marking passes and their parents.
// Returns the distortion list (-1.0 where none) when `last` is 1 and the level holds exactly
// one set, else nothing.
std::optional<std::vector<double>> checkAllGenDomainSet(AllGeneralizationDomainSet& level,
                                                        const EquivalenceClass& startEqClass,
                                                        const Config& config, const DataSet& data,
                                                        const GeneralizedAllTable& table, int last);
// Returns the position of the least distortion in the list (first of equals), or -1.
int chooseBestGenDomain(const GeneralizationDomainSet& set, const std::vector<double>& distortions);
// Returns the starting class generalized by the best vector of the level's single set, or
// nothing when the level does not hold exactly one set or no vector has a distortion.
std::optional<EquivalenceClass> chooseBestFinalEqClass(const AllGeneralizationDomainSet& level,
                                                       const std::vector<double>& distortions,
                                                       const EquivalenceClass& startEqClass,
                                                       const DataSet& data, const Config& config,
                                                       const GeneralizedAllTable& table);

// The quasi-identifier cells and counts of a class in flat arrays: what a trial needs to be
// generalized, regrouped and tested, without copying member lists.
struct FlatClass {
  int noOfTuple = 0;
  int noOfQI = 0;                // cells per tuple: the quasi-identifiers 0 .. noOfAttr - 2
  std::vector<AttrValue> cells;  // tuple t, attribute a at t * noOfQI + a
  std::vector<int> noOfMember;
  std::vector<int> noOfSen;
};

// Returns the flat form of the class, tuples in class order.
FlatClass fullSpace_flatten(const EquivalenceClass& eqClass, const Config& config);
// Returns the flat form of cloneEquivalenceClassWithProjection(eqClass, ...): the same tuples in
// the same order with the same cells and counts, found without sorting the members. Returns
// nothing when tuples that merge differ in the levels of a listed attribute, since the merged
// tuple's levels then depend on the merge's exact order.
std::optional<FlatClass> fullSpace_projectFlat(const EquivalenceClass& eqClass,
                                               const AttrList& attrList, const DataSet& data,
                                               const Config& config);

// The trials of one attribute set on its flat projection. Each listed attribute's column is
// raised one step at a time, once per set, as generalizeEqClass raises it (through the table
// of the first tuple's level); a trial then adds up each tuple's merge-key parts and groups
// the keys, or rolls up the groups of a finer vector of the set that failed before it.
struct FullSpaceTrials {
  FlatClass projected;
  AttrList attrList;
  std::vector<Key> weight;                    // per listed attribute: its radix weight in the key
  std::vector<std::vector<AttrValue>> top;    // per listed attribute: the cells after the most
                                              // steps raised so far
  std::vector<std::vector<std::vector<Key>>> parts;  // [k][steps][tuple]: key part of attribute k
  std::vector<std::vector<int>> level;  // [k][steps]: the level every cell of the column stands
                                        // at, or -1 when the cells stand at different levels
  std::vector<std::vector<std::vector<int>>> values;  // [k][steps][tuple]: the code of attribute k
  std::vector<std::vector<int>> codes;  // [k][steps]: one more than the largest code
};

// Returns the trials of `attrList` on the projection (a class already projected onto it).
FullSpaceTrials fullSpace_prepareTrials(FlatClass projected, const AttrList& attrList,
                                        const DataSet& data);
// Returns 1 when the projection, generalized by the vector and merged, satisfies k and alpha:
// the outcome of fullSpaceGeneralize followed by isSatisfyKAnonymity.
int fullSpace_trialSatisfies(FullSpaceTrials& trials, const Config& config,
                             const GeneralizedAllTable& table, const DataSet& data,
                             const GeneralizationDomain& domain);

// Runs the full-space search and its report. Returns the status of closing the log. Throws
// AlphakError(" finalEqClass is NULL!\n") when no vector can be chosen, after writing that line
// to the log.
int fullSpaceMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                  EquivalenceClass* finalOut = nullptr);
