/*
 * Turns the final equivalence class back into a table with one line per record. A first pass turns
 * the tuples' member lists into a record-to-tuple index and rejects bad membership, and a second
 * pass prints the records in order from that index. The file is opened only once the whole text
 * exists, so a membership fault leaves an earlier output file untouched.
 */
#include "output.h"

#include <cstdio>

std::string formatGeneralizedTable(const DataSet& data, const EquivalenceClass& finalEqClass) {
  // Which final tuple holds each record; every record must be held exactly once.
  std::vector<int> holder(data.noOfRecord, -1);
  for (int t = 0; t < finalEqClass.noOfTuple; ++t) {
    const EquivalenceTuple& tuple = finalEqClass[t];
    for (int i = 0; i < tuple.noOfMember; ++i) {
      int r = tuple.members[i];
      // This test must come before holder[r] is read, since r is used as an index.
      if (r < 0 || r >= data.noOfRecord)
        throw AlphakError(formatMessage(
            "Internal fault: a final tuple holds record %d, which does not exist; nothing written.\n", r));
      if (holder[r] >= 0)
        throw AlphakError(formatMessage(
            "Internal fault: record %d is held by two final tuples; nothing written.\n", r));
      holder[r] = t;
    }
  }
  std::string out;
  out.reserve(static_cast<size_t>(data.noOfRecord) * data.noOfAttr * 5);
  char buf[48];
  int q = data.noOfAttr - 1;
  for (int r = 0; r < data.noOfRecord; ++r) {
    if (holder[r] < 0)
      throw AlphakError(formatMessage(
          "Internal fault: record %d is in no final tuple; nothing written.\n", r));
    const EquivalenceTuple& tuple = finalEqClass[holder[r]];
    for (int a = 0; a < q; ++a) {
      int n = snprintf(buf, sizeof buf, "%d:%d ", tuple.values[a].value, tuple.values[a].genLevel);
      out.append(buf, n);
    }
    // The last attribute is the sensitive one, printed as the record's own value without a level.
    int n = snprintf(buf, sizeof buf, "%d\n", data.at(r, q).value);
    out.append(buf, n);
  }
  return out;
}

void writeGeneralizedTable(const Config& config, const DataSet& data,
                           const EquivalenceClass& finalEqClass) {
  std::string text = formatGeneralizedTable(data, finalEqClass);
  FILE* f = fopen(config.outputFile.c_str(), "w");
  if (!f)
    throw AlphakError(formatMessage("%s: cannot be opened for writing.\n", config.outputFile.c_str()));
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands on the left so that it runs even after a short write.
  ok = (fclose(f) == 0) && ok;
  if (!ok) throw AlphakError(formatMessage("%s: writing the table failed.\n", config.outputFile.c_str()));
}
