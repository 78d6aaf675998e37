// Distortion measures of a class: member-weighted and sensitive-weighted generalization loss.
#pragma once

#include "config.h"
#include "equivalence.h"
#include "readGen.h"

// Returns the loss of one cell: the cost of the levels it climbed over the cost of the whole
// hierarchy (0 for a single-level attribute).
double distortion_cellLoss(const AttrValue& cell, const AttrHierarchy& h);

// Returns the sum over tuples of noOfMember x the sum of genLevel / (noOfLevel - 1) over the
// quasi-identifiers; a single-level attribute contributes 0.
double calculateDistortion(const EquivalenceClass& eqClass, const Config& config,
                           const GeneralizedAllTable& table);
// The same with noOfSen as the weight.
double calculateSenDistortion(const EquivalenceClass& eqClass, const Config& config,
                              const GeneralizedAllTable& table);
