// Generalization steps, the lifting of two cells to their common value, and the (alpha, k) tests.
#pragma once

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"

// Raises the cell one step through `table`: the first entry with its value; unchanged if none.
void generalizeDimension(AttrValue& cell, const GeneralizedLevelTable& table);
// generalizeDimension on the tuple's cell `attr`.
void generalizeEquivalenceTuple(EquivalenceTuple& tuple, int attr,
                                const GeneralizedLevelTable& table);
// Raises attribute `attr` of every tuple one step through the table of the first tuple's level.
void generalizeEqClass(EquivalenceClass& eqClass, int attr, const Config& config,
                       const GeneralizedAllTable& table);
// Returns the cost of one step from `level`: always 1.0.
float distanceMeasure(int level, int noOfLevel);
// Returns the cost of climbing the whole hierarchy: noOfLevel - 1, or 0 for one level or less.
float distanceMeasureTotal(int noOfLevel);
// Lifts copies of a and b to a common value; stores each one's normalised climb cost.
// A single-level attribute (normaliser 0) costs 0. Throws AlphakError if a step changes nothing.
void calculateDistanceBetweenDimension(const AttrHierarchy& hierarchy, const AttrValue& a,
                                       const AttrValue& b, float& costA, float& costB);
// Returns the common value that the same lifting reaches.
AttrValue generalizeTwoDimension(const AttrHierarchy& hierarchy, const AttrValue& a,
                                 const AttrValue& b);

// Returns trunc(x), plus 1 when x is not whole.
int ceiling(double x);
// Returns 1 when the tuple has at least k members and at most ceiling(n * alpha) sensitive ones.
int isAlphaKAnonymity_EquivalenceClass(const EquivalenceTuple& tuple, const Config& config);
// Returns 1 when every tuple of the class passes (an empty class passes).
int isSatisfyKAnonymity(const EquivalenceClass& eqClass, const Config& config);
// Returns 1 when the data set's share of sensitive records (code 1 in the attribute
// senAttrList[0]) is within alpha; 0 for an empty table.
int isAlphaKAnonymity(const DataSet& data, const Summary& summary, const Config& config);
// Stores the sums of noOfSen and noOfMember over the class.
void calculateSensitiveCount(const EquivalenceClass& eqClass, const Config& config, int& sen,
                             int& mem);
// Returns max(0, trunc(M - S / alpha)) over the class.
int calculateGreatestPossRemovalCount(const EquivalenceClass& eqClass, const Config& config);
