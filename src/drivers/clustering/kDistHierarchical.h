// The hierarchical driver: agglomerative clustering that merges the globally closest pair of
// tuples until every tuple has k members or is suppressed, after a pre-pass that raises the
// attributes with rare values.
#pragma once

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"

// Runs the driver and its report; returns the status of closing the debug log. With finalOut,
// the filed tuples are moved there.
int hierachicalMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                    EquivalenceClass* finalOut = nullptr);

// Returns the hash sizing figure: 5 up to 200 records, else n x n / 200 - 1 (in 64 bits, capped).
int kDist_hashSize(int noOfRecord);
// Returns (2 x noOfAttr) x noOfRecord / k as a float.
float kDist_maxDist(const Config& config);
// Raises, for the whole table, every quasi-identifier that has a value held by 1 to k - 1
// records, until none has. Throws AlphakError when such an attribute cannot be raised further.
void prepProcessDataSet(DataSet& data, int k, const GeneralizedAllTable& table);
