// The input rules, checked over the configuration, the table and the hierarchy before any
// driver runs.
#pragma once

#include "config.h"
#include "readData.h"
#include "readGen.h"

// Throws AlphakError with a message naming the file and the fault on the first rule broken.
void checkInputs(const Config& config, const DataSet& data, const GeneralizedAllTable& table);
