#include "entropy.h"

#include <algorithm>
#include <cmath>
#include <utility>

// -sum of p ln p over the nonzero counts, taken in ascending value order: the order of the
// additions fixes the last bits of the result.
static double entropyOf(const std::vector<std::pair<int, long long>>& counts, long long total) {
  double sum = 0.0;
  for (const auto& [value, c] : counts) {
    if (c == 0) continue;
    double p = static_cast<double>(c) / static_cast<double>(total);
    sum += p * std::log(p);
  }
  return -sum;
}

std::vector<double> returnEntropyList(const EquivalenceClass& eqClass, const DataSet& data,
                                      const Config& config) {
  const int noOfAttr = config.noOfAttr;
  long long total = 0;
  for (int t = 0; t < eqClass.noOfTuple; ++t) total += eqClass[t].noOfMember;

  std::vector<double> entropy(noOfAttr, 0.0);
  std::vector<std::pair<int, long long>> counts;
  for (int a = 0; a < noOfAttr; ++a) {
    counts.clear();
    const long long size = data.domainSize[a];
    if (size <= 4LL * eqClass.noOfTuple + 4096) {
      // A count per code of the domain.
      std::vector<long long> count(static_cast<size_t>(size), 0);
      for (int t = 0; t < eqClass.noOfTuple; ++t)
        count[eqClass[t].values[a].value] += eqClass[t].noOfMember;
      for (int v = 0; v < size; ++v)
        if (count[v] != 0) counts.emplace_back(v, count[v]);
    } else {
      // A domain far larger than the class: the codes that occur, sorted and summed.
      for (int t = 0; t < eqClass.noOfTuple; ++t)
        counts.emplace_back(eqClass[t].values[a].value, eqClass[t].noOfMember);
      std::sort(counts.begin(), counts.end());
      size_t out = 0;
      for (size_t i = 0; i < counts.size(); ++i) {
        if (out > 0 && counts[out - 1].first == counts[i].first)
          counts[out - 1].second += counts[i].second;
        else
          counts[out++] = counts[i];
      }
      counts.resize(out);
    }
    entropy[a] = entropyOf(counts, total);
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
