// The random driver: a randomly chosen open tuple merged with its nearest partner, until every
// tuple has k members or the last open one is suppressed.
#pragma once

#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"

// Runs the driver and its report; returns the status of closing the debug log. With finalOut,
// the filed tuples are moved there.
int randomMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
               EquivalenceClass* finalOut = nullptr);

// One random step: a random open tuple merged with its nearest partner.
void kDist_randomGeneralization(const GeneralizedAllTable& table, const Config& config,
                                EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass);
// Returns the distances from the open tuple at position r to every open tuple, then every filed
// one (0.0 for itself).
std::vector<float> kDist_getPairDistance(int r, const EquivalenceClass& finalEqClass,
                                         const EquivalenceClass& proEqClass,
                                         const GeneralizedAllTable& table, const Config& config);
// Returns the combined index (open positions, then n + filed positions) of the nearest partner
// of the open tuple at position r: smallest distance, fewest differing attributes, smallest
// weight, first. Requires: at least one other tuple.
int kDist_getMinDistIndex(int r, const EquivalenceClass& proEqClass,
                          const EquivalenceClass& finalEqClass, const std::vector<float>& dists,
                          const GeneralizedAllTable& table, int noOfAttr);
// Suppresses the first open tuple and files it (the id is not consulted).
void kDist_suppressBatchRandom(int id, EquivalenceClass& finalEqClass,
                               EquivalenceClass& proEqClass, const GeneralizedAllTable& table,
                               const Config& config);
