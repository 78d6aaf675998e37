#include "entropy.h"

#include <cmath>

std::vector<double> returnEntropyList(const EquivalenceClass& eqClass, const DataSet& data,
                                      const Config& config) {
  const int noOfAttr = config.noOfAttr;
  // One count array per attribute, laid end to end in one buffer.
  std::vector<size_t> offset(noOfAttr + 1, 0);
  for (int a = 0; a < noOfAttr; ++a) offset[a + 1] = offset[a] + data.domainSize[a];
  std::vector<long long> count(offset[noOfAttr], 0);

  long long total = 0;
  for (int t = 0; t < eqClass.noOfTuple; ++t) {
    const EquivalenceTuple& tuple = eqClass[t];
    for (int a = 0; a < noOfAttr; ++a) count[offset[a] + tuple.values[a].value] += tuple.noOfMember;
    total += tuple.noOfMember;
  }

  std::vector<double> entropy(noOfAttr, 0.0);
  for (int a = 0; a < noOfAttr; ++a) {
    double sum = 0.0;
    // Ascending value order: the order of the additions fixes the last bits of the result.
    for (size_t v = offset[a]; v < offset[a + 1]; ++v) {
      if (count[v] == 0) continue;
      double p = static_cast<double>(count[v]) / static_cast<double>(total);
      sum += p * std::log(p);
    }
    entropy[a] = -sum;
  }
  return entropy;
}

int isSensitiveAttribute(const Config& config, int attr) {
  for (int i = 0; i < config.noOfSenAttr; ++i)
    if (config.senAttrList[i] == attr) return 1;
  return 0;
}

int chooseBestAttribute(const EquivalenceClass& eqClass, const DataSet& data,
                        const Config& config) {
  std::vector<double> entropy = returnEntropyList(eqClass, data, config);
  double best = 0.0;
  int chosen = 0;  // also the answer when no eligible attribute has any spread
  for (int a = 0; a < config.noOfAttr; ++a) {
    if (isSensitiveAttribute(config, a)) continue;
    if (entropy[a] > best) {
      best = entropy[a];
      chosen = a;
    }
  }
  return chosen;
}
