#include "kDist.h"

int hierachicalMain(DataSet&, const Config&, const GeneralizedAllTable&, EquivalenceClass*) {
  throw AlphakError("hierachicalMain: not built yet\n");
}

int randomMain(DataSet&, const Config&, const GeneralizedAllTable&, EquivalenceClass*) {
  throw AlphakError("randomMain: not built yet\n");
}
