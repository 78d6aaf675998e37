// Top-down specialization driver.
#pragma once

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"
#include "report.h"

int topDownAlphaMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
        EquivalenceClass* finalOut = nullptr);
