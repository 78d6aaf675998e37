// Distance clustering: the hierarchical and random drivers.
#pragma once

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"
#include "report.h"

int hierachicalMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
        EquivalenceClass* finalOut = nullptr);
int randomMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
               EquivalenceClass* finalOut = nullptr);
