// Full-space search driver.
#pragma once

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"
#include "report.h"

// Callers get an AlphakError instead of a return value; finalOut may be omitted.
int fullSpaceMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
        EquivalenceClass* finalOut = nullptr);
