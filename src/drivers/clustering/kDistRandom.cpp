/*
 * Merges tuples that are short of k members until none is left open, then hands the filed ones to
 * the report. During a run one PartnerIndex owns the tuples: a step draws an open slot, asks the
 * index for its nearest partner, takes both out and appends the result, so the two classes stay
 * empty until the index releases them. Two more functions find a partner by a full scan of the
 * plain classes, one computing the distances and the other choosing among them.
 */
#include "kDistRandom.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

#include "kDistCost.h"
#include "kDistOps.h"
#include "kDistPartners.h"
#include "report.h"

namespace {

// One step of the driver: a random open tuple merged with its nearest partner. The merge, or a
// split of a large partner that gives what t lacks, files the result at the end of its class.
void randomStep(PartnerIndex& index, const GeneralizedAllTable& table, const Config& config) {
  const int k = config.k, noOfAttr = config.noOfAttr;
  if (index.noOfOpen() == 0) throw std::logic_error("random step: no open tuple");
  // The draw is a position in class order, so for one rand() sequence the outcome depends on the
  // order in which earlier results were filed.
  const int s = index.openAt(rand() % index.noOfOpen());
  const int c = index.nearest(s);
  if (c < 0) throw std::logic_error("random step: no partner for the chosen tuple");
  EquivalenceTuple& t = index.tuple(s);
  EquivalenceTuple& u = index.tuple(c);
  if (g_debugFilePtr)
    fprintf(g_debugFilePtr,
            "  ************************ Merging (%d, %d) **********************\n", t.id, u.id);
  auto file = [&](std::unique_ptr<EquivalenceTuple> f) {
    const bool open = f->noOfMember < k;
    index.add(std::move(f), open);
  };
  // From 2k members on, u can fill t up to k and still keep k itself. With k = 5 and t = 3, a u of
  // 6 gives one tuple of 9, while a u of 7 gives up 2 members and leaves 5 and 5. The cast keeps
  // the sum from overflowing int.
  if (static_cast<long long>(t.noOfMember) + u.noOfMember < 2LL * k) {
    auto merged = std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(noOfAttr, table, t, u));
    // t and u refer to tuples the index owns, so the merge has to be built first; ta and tb then
    // keep both alive until they are freed.
    std::unique_ptr<EquivalenceTuple> ta = index.remove(s), tb = index.remove(c);
    file(std::move(merged));
    free_eqClass(*ta);
    free_eqClass(*tb);
    return;
  }
  // t is open, so u is the one that gives members.
  std::optional<EquivalenceTuple> part = kDist_splitEquivalenceTuple(u, k - t.noOfMember, noOfAttr);
  if (!part) throw std::logic_error("split merge: the giving tuple is too small");
  auto merged = std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(noOfAttr, table, t, *part));
  std::unique_ptr<EquivalenceTuple> ta = index.remove(s), tb = index.remove(c);
  file(std::move(merged));
  // What is left of u goes back in instead of being freed. It gets a new slot behind the merged
  // tuple, which affects later ties.
  file(std::move(tb));
  free_eqClass(*ta);
}

}  // namespace

std::vector<float> kDist_getPairDistance(int r, const EquivalenceClass& finalEqClass,
                                         const EquivalenceClass& proEqClass,
                                         const GeneralizedAllTable& table, const Config& config) {
  DistanceTable costs(config, table);
  const int q = costs.noOfQuasi();
  const int n = proEqClass.noOfTuple;
  const EquivalenceTuple& t = proEqClass[r];
  std::vector<int32_t> mine(static_cast<size_t>(q)), cells(static_cast<size_t>(q));
  costs.number(t, mine.data());
  const DistanceTable::From from = costs.from(t, mine.data());
  std::vector<float> dists(static_cast<size_t>(n) + finalEqClass.noOfTuple, 0.0f);
  for (int c = 0; c < static_cast<int>(dists.size()); ++c) {
    const EquivalenceTuple& u = c < n ? proEqClass[c] : finalEqClass[c - n];
    if (u.id == t.id) continue;
    costs.number(u, cells.data());
    dists[c] = costs.distance(from, cells.data(), u.noOfMember, &u);
  }
  return dists;
}

int kDist_getMinDistIndex(int r, const EquivalenceClass& proEqClass,
                          const EquivalenceClass& finalEqClass, const std::vector<float>& dists,
                          const GeneralizedAllTable& table, int noOfAttr) {
  const int n = proEqClass.noOfTuple;
  const int total = n + finalEqClass.noOfTuple;
  float min = -1.0f;
  for (int c = 0; c < total; ++c) {
    // The tuple's own entry holds 0.0 and would otherwise pass for the minimum.
    if (c == r) continue;
    if (min == -1.0f || min > dists[c]) min = dists[c];
  }
  const EquivalenceTuple& t = proEqClass[r];
  int best = -1, bestCount = 0;
  long long bestWeight = 0;
  for (int c = 0; c < total; ++c) {
    // Exact float comparison works here because min was copied from this array. Attribute lists
    // are built for tied partners only.
    if (c == r || dists[c] != min) continue;
    const EquivalenceTuple& u = c < n ? proEqClass[c] : finalEqClass[c - n];
    AttributeList list = kDist_getAttributeList(noOfAttr, t, u);
    long long weight = kDist_getAttributeListWeight(list, table);
    // Strict comparisons leave a full tie with the earlier index.
    if (best < 0 || list.noOfAttribute < bestCount ||
        (list.noOfAttribute == bestCount && weight < bestWeight)) {
      best = c;
      bestCount = list.noOfAttribute;
      bestWeight = weight;
    }
  }
  return best;
}

void kDist_randomGeneralization(const GeneralizedAllTable& table, const Config& config,
                                EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass) {
  PartnerIndex index(config, table, proEqClass, finalEqClass);
  randomStep(index, table, config);
  index.release(proEqClass, finalEqClass);
}

void kDist_suppressBatchRandom(int, EquivalenceClass& finalEqClass, EquivalenceClass& proEqClass,
                               const GeneralizedAllTable& table, const Config& config) {
  if (proEqClass.noOfTuple == 0) return;
  kDist_suppressEquivalenceTuple(proEqClass[0], table, config.noOfAttr);
  insertEqTupleIntoEqClass(finalEqClass, removeEqTupleFromEqClass(proEqClass, 0));
}

int randomMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
               EquivalenceClass* finalOut) {
  const ResourceSnapshot start = report_snapshot();
  FILE* log = report_openLog();
  g_debugFilePtr = log;

  Summary summary = report_openingLines(log, data);

  EquivalenceClass proEqClass = generateEquivalenceClass(data, summary, config);
  EquivalenceClass finalEqClass = new_equivalenceClass();
  kDist_moveSatisfiedEqClass(proEqClass, finalEqClass, config.k);
  logThenStdout(log, "Starting.....\n");

  PartnerIndex index(config, table, proEqClass, finalEqClass);
  int iteration = 0;
  // Each pass lowers the open count by at least one: two open tuples become at most one, and a
  // filed partner leaves only filed results.
  while (index.noOfOpen() > 0) {
    sink_checkpoint();
    ++iteration;
    if (iteration % 100 == 0) progressf("Iteration no %d\n", iteration);
    // With two or more open tuples a partner always exists, so randomStep cannot fail for lack of
    // one.
    if (index.noOfOpen() == 1) {
      // The last open tuple is suppressed and filed.
      const int s = index.openAt(0);
      kDist_suppressEquivalenceTuple(index.tuple(s), table, config.noOfAttr);
      // Filed explicitly, since this tuple may still have fewer than k members.
      index.add(index.remove(s), false);
    } else {
      randomStep(index, table, config);
    }
    if (report_progressDue())
      report_progress(iteration, index.noOfOpen(), data.noOfRecord - index.openMembers());
  }
  // The report reads finalEqClass, which is empty until this call.
  index.release(proEqClass, finalEqClass);
  return report_finish(log, start, finalEqClass, config, table, finalOut);
}
