#include "hierarchyBuilder.h"
#include "test_util.h"
