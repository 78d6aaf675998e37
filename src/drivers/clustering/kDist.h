// Distance clustering: the hierarchical driver (closest pair first, over the distance store) and
// the random driver (a random open tuple with its nearest partner), with the operations they
// share. This header gathers the modules.
#pragma once

#include "kDistCost.h"
#include "kDistHierarchical.h"
#include "kDistLoop.h"
#include "kDistOps.h"
#include "kDistPartners.h"
#include "kDistRandom.h"
#include "kDistStore.h"
#include "report.h"
