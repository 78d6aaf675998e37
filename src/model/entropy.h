// Entropy of the member-weighted value distribution of each attribute, and the attribute choice
// of the progressive driver.
#pragma once

#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"

// Returns noOfAttr entropies: entry a is -sum p ln p over the values of attribute a, each value
// weighted by the noOfMember of the tuples holding it. An empty class gives all 0.
std::vector<double> returnEntropyList(const EquivalenceClass& eqClass, const DataSet& data,
                                      const Config& config);
// Returns the lowest-numbered attribute outside senAttrList whose entropy is strictly the
// greatest and above 0; attribute 0 when none is above 0.
int chooseBestAttribute(const EquivalenceClass& eqClass, const DataSet& data,
                        const Config& config);
// Returns 1 when `attr` is one of the first noOfSenAttr entries of senAttrList.
int isSensitiveAttribute(const Config& config, int attr);
