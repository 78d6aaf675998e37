// The anonymised table written by --write-output.
#pragma once

#include <string>

#include "config.h"
#include "equivalence.h"
#include "readData.h"

// Returns the V:L table text: one line per record in record order. Throws AlphakError when a
// record is not held by exactly one final tuple.
std::string formatGeneralizedTable(const DataSet& data, const EquivalenceClass& finalEqClass);
// Writes that text to the configuration's outputFile. Throws AlphakError on failure.
void writeGeneralizedTable(const Config& config, const DataSet& data,
                           const EquivalenceClass& finalEqClass);
