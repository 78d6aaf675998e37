#include "topDown.h"

int topDownAlphaMain(DataSet&, const Config&, const GeneralizedAllTable&, EquivalenceClass*) {
  throw AlphakError("topDownAlphaMain: not built yet\n");
}
