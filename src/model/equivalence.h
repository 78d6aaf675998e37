// Equivalence tuples and classes: formation from the summary, list operations, copies, printing,
// tuple distances and merges, and the merge of tuples that have become identical.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "config.h"
#include "readData.h"
#include "readGen.h"

struct EquivalenceTuple {
  std::vector<AttrValue> values;  // noOfAttr cells; the last one carries no shared meaning
  int noOfMember = 0;
  int noOfSen = 0;
  std::vector<int> members;  // record indices
  std::vector<int> sens;     // parallel to members: 1 for a sensitive member
  int id = 0;
};

// A counted list of tuples. Tuples are held by unique_ptr, so a tuple keeps its address while it
// moves between classes; noOfTuple always equals tuples.size().
struct EquivalenceClass {
  int noOfTuple = 0;
  std::vector<std::unique_ptr<EquivalenceTuple>> tuples;

  EquivalenceTuple& operator[](int i) { return *tuples[i]; }
  const EquivalenceTuple& operator[](int i) const { return *tuples[i]; }
};

// Returns a new empty class.
EquivalenceClass new_equivalenceClass();
// Returns the initial tuples formed from the summary: one per run of equal quasi-identifier keys.
EquivalenceClass generateEquivalenceClass(const DataSet& data, const Summary& summary,
                                          const Config& config);
// Appends the tuple (its arrays move into the class) and returns the class's record of it.
EquivalenceTuple* insertEqTupleIntoEqClass(EquivalenceClass& eqClass, EquivalenceTuple&& tuple);
// Appends an already allocated tuple record.
EquivalenceTuple* insertEqTupleIntoEqClass(EquivalenceClass& eqClass,
                                           std::unique_ptr<EquivalenceTuple> tuple);
// Takes the tuple at `position` out of the list, keeping the order of the rest, and returns it.
std::unique_ptr<EquivalenceTuple> removeEqTupleFromEqClass(EquivalenceClass& eqClass, int position);
// Drops every tuple with noOfMember 0, keeping the order of the others.
void removeEquivalenceClassWithZeroMember(EquivalenceClass& eqClass);
// Returns the sum of noOfMember over the class.
long long countMembers(const EquivalenceClass& eqClass);
// Returns a deep copy of the tuple with the configuration's noOfAttr cells.
EquivalenceTuple cloneEquivalenceTuple(const EquivalenceTuple& tuple, const Config& config);
// Returns a deep copy of every tuple of the class, in order.
EquivalenceClass cloneEquivalenceClass(const EquivalenceClass& eqClass, const Config& config);
// Releases the tuple's arrays.
void freeEquivalenceTuple(EquivalenceTuple& tuple);
// Releases every tuple of the class and empties it.
void freeEquivalenceClass(EquivalenceClass& eqClass);
// Prints one tuple to `out` and to standard output, `cells` cells.
void printEquivalenceTuple(FILE* out, const EquivalenceTuple& tuple, int cells);
// Prints a class to `out` and to standard output, `cells` cells per tuple.
void printEquivalenceClass(FILE* out, const EquivalenceClass& eqClass, int cells);

// Diagnostic counters summed by checkEachEquivalenceClass.
extern int temp_noOfSen;
extern int temp_noOfMem;
// Adds every tuple's noOfSen and noOfMember to the two counters.
void checkEachEquivalenceClass(void* ignored, const EquivalenceClass& eqClass);
// Creates or empties the configuration's outputFile and writes nothing to it.
void outputGeneralizedData(void* ignored, const Config& config);

// Returns mA x sumA + mB x sumB formed in extended precision and rounded once to float, where
// once the pair holds 2k members or more the side with k or more is weighted by what completes
// the other to k.
float weightedPairDistance(int mA, int mB, int k, float sumA, float sumB);
// Returns the float cost of merging two tuples (member-weighted normalised climbs).
float calculateDistanceBetweenEquivalenceTuple(const Config& config,
                                               const GeneralizedAllTable& table,
                                               const EquivalenceTuple& a,
                                               const EquivalenceTuple& b);
// Returns a new tuple holding a's members then b's, with every quasi-identifier lifted to the
// common value; the last cell is (0, 0) and the id is a's.
EquivalenceTuple mergeTwoEquivalenceTuple(int noOfAttr, const GeneralizedAllTable& table,
                                          const EquivalenceTuple& a, const EquivalenceTuple& b);

// Returns one key per tuple over the first `count` attributes of `attrs`, in class order.
std::vector<Key> createListFromEquivalenceClass(const DataSet& data, const EquivalenceClass& eqClass,
                                                int count, const int* attrs);
// Merges tuples with equal quasi-identifier values; leaves the class in descending key order.
void mergeEqClass(EquivalenceClass& eqClass, const DataSet& data, const Config& config);

// The smaller of two ints (a when a <= b).
inline int findMin(int a, int b) { return a <= b ? a : b; }
// The larger of two ints (a when a > b).
inline int findMax(int a, int b) { return a > b ? a : b; }
