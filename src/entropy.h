// Entropy of the member-weighted value distribution of each attribute, and the attribute choice
// of the progressive driver.
#pragma once

#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
