/*
 * Merges randomly drawn open tuples with their nearest partners until no class smaller than k is
 * left open. Each step draws a position in proEqClass, measures that tuple against every other one
 * in both classes in parallel, and then merges the pair whole or lets the partner give just enough
 * members. Partners go by a combined index: 0 to n - 1 are the n open tuples, and n onward are the
 * filed ones of finalEqClass. RandomRun mirrors both classes as flat arrays, so every removal and
 * insertion in a class must be repeated there at the same position and in the same order.
 */
#include "kDistRandom.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "kDistCost.h"
#include "kDistOps.h"
#include "report.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// One class as the distance loop reads it, in the class's order.
struct Packed {
  std::vector<int32_t> cells;  // noOfQuasi cell numbers per tuple
  // A copy taken when the tuple is appended: a tuple whose member count or cells change must be
  // erased and appended again, as happens to a partner that gave members.
  std::vector<int> members;
  // Not owned: the classes hold the tuples, so an entry must be erased here once its tuple has
  // been freed.
  std::vector<EquivalenceTuple*> tuples;

  int size() const { return static_cast<int>(tuples.size()); }
  void append(const DistanceTable& costs, EquivalenceTuple* t) {
    const int q = costs.noOfQuasi();
    // Grows the array by one row and numbers the cells straight into it: with q = 3 and two tuples
    // present, the size goes from 6 to 9 and the row starts at 6.
    cells.resize(cells.size() + q);
    costs.number(*t, cells.data() + cells.size() - q);
    members.push_back(t->noOfMember);
    tuples.push_back(t);
  }
  // Shifts the later tuples down instead of moving the last one into the gap, because position p
  // here must stay position p in the class. With q = 3, erasing p = 1 drops cells 3 to 5.
  void erase(int q, int p) {
    cells.erase(cells.begin() + static_cast<size_t>(p) * q,
                cells.begin() + static_cast<size_t>(p + 1) * q);
    members.erase(members.begin() + p);
    tuples.erase(tuples.begin() + p);
  }
};

// The driver's view of the two classes, kept in step with them.
struct RandomRun {
  DistanceTable costs;
  Packed pro, fin;
};

RandomRun makeRun(const Config& config, const GeneralizedAllTable& table,
                  const EquivalenceClass& proEqClass, const EquivalenceClass& finalEqClass) {
  RandomRun run{DistanceTable(config, table), {}, {}};
  for (const auto& t : proEqClass.tuples) run.pro.append(run.costs, t.get());
  for (const auto& t : finalEqClass.tuples) run.fin.append(run.costs, t.get());
  return run;
}

// The nearest partner found so far: its combined index, -1 for none.
struct Near {
  float dist = kInf;
  int index = -1;
  int count = -1;  // -1 not computed yet
  long long weight = 0;
};

// Returns the combined index of the nearest partner of the open tuple at position r: smallest
// distance, fewest differing attributes, smallest weight, first index.
int nearestPartner(RandomRun& run, int r, const GeneralizedAllTable& table, const Config& config,
                   const EquivalenceClass& proEqClass, const EquivalenceClass& finalEqClass) {
  const int q = run.costs.noOfQuasi();
  const int n = run.pro.size();
  const int total = n + run.fin.size();
  const int32_t* mine = run.pro.cells.data() + static_cast<size_t>(r) * q;
  const EquivalenceTuple& t = *run.pro.tuples[r];
  // Filling the cost rows changes the table and may not run beside other threads, so it is done
  // here, before the parallel loop, which then reads the table through a const reference.
  const DistanceTable::From from = run.costs.from(t, mine);
  const DistanceTable& costs = run.costs;
  auto at = [&](int c, const int32_t*& cells, const EquivalenceTuple*& u, int& members) {
    const Packed& p = c < n ? run.pro : run.fin;
    const int i = c < n ? c : c - n;
    cells = p.cells.data() + static_cast<size_t>(i) * q;
    u = p.tuples[i];
    members = p.members[i];
  };
  // Works out count and weight only when a distance tie needs them, and keeps them in the Near so
  // that a long-standing best is not compared attribute by attribute again.
  auto fill = [&](Near& a) {
    if (a.index < 0 || a.count >= 0) return;
    const int32_t* cells;
    const EquivalenceTuple* u;
    int members;
    at(a.index, cells, u, members);
    costs.difference(mine, t, cells, *u, a.count, a.weight);
  };
  // The index decides last and is unique, so this is a total order and the result does not depend
  // on how the range was split. At equal distance, count 2 beats count 3 whatever the weights.
  auto before = [&](Near& a, Near& b) {  // whether a comes before b
    if (a.dist != b.dist) return a.dist < b.dist;
    fill(a);
    fill(b);
    if (a.count != b.count) return a.count < b.count;
    if (a.weight != b.weight) return a.weight < b.weight;
    return a.index < b.index;
  };
  auto scan = [&](const Packed& p, int first, int begin, int end, Near& acc) {
    for (int i = begin; i < end; ++i) {
      if (first + i == r) continue;
      float d = costs.distance(from, p.cells.data() + static_cast<size_t>(i) * q, p.members[i],
                               p.tuples[i]);
      // Only a strictly farther tuple is dropped here; an equal distance must still go through the
      // tie-breaks.
      if (d > acc.dist) continue;
      Near cand{d, first + i, -1, 0};
      if (acc.index < 0 || before(cand, acc)) acc = cand;
    }
  };
  auto body = [&](size_t begin, size_t end, Near& acc) {
    const int b = static_cast<int>(begin), e = static_cast<int>(end);
    // Cuts a combined range at n: with n = 5, the chunk 3 to 7 (end excluded) scans open positions
    // 3 and 4, then filed positions 0 and 1. A chunk on one side of n gives an empty loop for the
    // other.
    scan(run.pro, 0, b, std::min(e, n), acc);
    scan(run.fin, n, std::max(b, n) - n, e - n, acc);
  };
  auto join = [&](Near a, Near b) {
    if (a.index < 0) return b;
    if (b.index < 0) return a;
    return before(a, b) ? a : b;
  };
  // Chunks run in no fixed order, so whichever failing pair throws first can vary; measuring again
  // serially makes the reported error the same on each run.
  try {
    return kDist_reduce(static_cast<size_t>(total), kDist_grain, Near{}, body, join).index;
  } catch (const AlphakError&) {
    // The error that measuring in class order meets first.
    for (const EquivalenceClass* c : {&proEqClass, &finalEqClass})
      for (const auto& u : c->tuples)
        if (u->id != t.id) calculateDistanceBetweenEquivalenceTuple(config, table, t, *u);
    throw;
  }
}

// kDist_mergePair for the open tuple t at position r and its partner at combined index c, taking
// both out of their classes by position instead of by a search for their ids.
std::vector<EquivalenceTuple*> mergeAt(int r, int c, const GeneralizedAllTable& table,
                                       const Config& config, EquivalenceClass& proEqClass,
                                       EquivalenceClass& finalEqClass) {
  const int k = config.k, noOfAttr = config.noOfAttr, n = proEqClass.noOfTuple;
  EquivalenceTuple* t = proEqClass.tuples[r].get();
  EquivalenceTuple* u = c < n ? proEqClass.tuples[c].get() : finalEqClass.tuples[c - n].get();
  auto takeOut = [&]() {
    std::unique_ptr<EquivalenceTuple> ta = removeEqTupleFromEqClass(proEqClass, r);
    // Taking out r first moves every later open tuple down by one: with r = 2 and c = 5, the
    // partner is now at 4. Filed positions are not affected.
    std::unique_ptr<EquivalenceTuple> tb =
        c < n ? removeEqTupleFromEqClass(proEqClass, c > r ? c - 1 : c)
              : removeEqTupleFromEqClass(finalEqClass, c - n);
    return std::pair{std::move(ta), std::move(tb)};
  };
  std::vector<EquivalenceTuple*> filed;
  // Below 2k the members cannot make two groups of k, so the pair is merged whole. With k = 5,
  // sizes 2 and 6 merge into 8; sizes 2 and 8 go on to the split, where 3 members move over and
  // two groups of 5 result.
  if (static_cast<long long>(t->noOfMember) + u->noOfMember < 2LL * k) {
    auto merged =
        std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(noOfAttr, table, *t, *u));
    // Only now may the pair leave the classes: the merged tuple had to be built from both while
    // they were still held there.
    auto [ta, tb] = takeOut();
    filed.push_back(kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(merged), k));
    free_eqClass(*ta);
    free_eqClass(*tb);
    return filed;
  }
  // t is open, so u is the one that gives members.
  std::optional<EquivalenceTuple> part = kDist_splitEquivalenceTuple(*u, k - t->noOfMember, noOfAttr);
  if (!part) throw std::logic_error("split merge: the giving tuple is too small");
  auto merged =
      std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(noOfAttr, table, *t, *part));
  auto [ta, tb] = takeOut();
  // The merged tuple is filed before the rest of u, and the returned list keeps that order so that
  // the caller can append to its mirror alike.
  filed.push_back(kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(merged), k));
  filed.push_back(kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(tb), k));
  free_eqClass(*ta);
  return filed;
}

void randomStep(RandomRun& run, const GeneralizedAllTable& table, const Config& config,
                EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass) {
  const int n = proEqClass.noOfTuple;
  // Needs at least one open tuple. Each step draws exactly one number, so an extra rand() call
  // anywhere would change all later choices.
  const int r = rand() % n;
  EquivalenceTuple* t = proEqClass.tuples[r].get();
  const int c = nearestPartner(run, r, table, config, proEqClass, finalEqClass);
  // Happens when the drawn tuple is the only one in both classes.
  if (c < 0) throw std::logic_error("random step: no partner for the chosen tuple");
  EquivalenceTuple* u = c < n ? proEqClass.tuples[c].get() : finalEqClass.tuples[c - n].get();
  // The ids are logged before the merge because mergeAt may free both tuples.
  if (g_debugFilePtr)
    fprintf(g_debugFilePtr,
            "  ************************ Merging (%d, %d) **********************\n", t->id, u->id);
  std::vector<EquivalenceTuple*> filed = mergeAt(r, c, table, config, proEqClass, finalEqClass);
  // The merge took t, then u, out of their classes and appended the filed tuples.
  const int q = run.costs.noOfQuasi();
  // The mirror may hold pointers to freed tuples at this point; erasing by position does not
  // follow them. The two erasures repeat the order and the index shift of takeOut.
  run.pro.erase(q, r);
  if (c < n)
    run.pro.erase(q, c > r ? c - 1 : c);
  else
    run.fin.erase(q, c - n);
  // The test on k has to pick the same class that the insertion picked, or positions in the mirror
  // and the classes drift apart.
  for (EquivalenceTuple* f : filed)
    (f->noOfMember < config.k ? run.pro : run.fin).append(run.costs, f);
}

}  // namespace

// Returns the distances from open tuple r by combined index. Its own slot keeps 0, which is no
// real distance, so a search for the minimum has to skip r.
std::vector<float> kDist_getPairDistance(int r, const EquivalenceClass& finalEqClass,
                                         const EquivalenceClass& proEqClass,
                                         const GeneralizedAllTable& table, const Config& config) {
  RandomRun run = makeRun(config, table, proEqClass, finalEqClass);
  const int q = run.costs.noOfQuasi();
  const int n = proEqClass.noOfTuple;
  const EquivalenceTuple& t = proEqClass[r];
  const DistanceTable::From from =
      run.costs.from(t, run.pro.cells.data() + static_cast<size_t>(r) * q);
  std::vector<float> dists(static_cast<size_t>(n) + finalEqClass.noOfTuple, 0.0f);
  for (int c = 0; c < static_cast<int>(dists.size()); ++c) {
    const Packed& p = c < n ? run.pro : run.fin;
    const int i = c < n ? c : c - n;
    if (p.tuples[i]->id == t.id) continue;
    dists[c] = run.costs.distance(from, p.cells.data() + static_cast<size_t>(i) * q,
                                  p.members[i], p.tuples[i]);
  }
  return dists;
}

// Picks the partner in two passes: the least distance first, then the tie-breaks among the tuples
// at exactly that distance. With r = 0 and distances 0, 2, 1.5, 1.5, positions 2 and 3 compete,
// and 2 wins if count and weight are equal too, since only a strictly better one replaces it.
// Returns -1 when there is no other tuple.
int kDist_getMinDistIndex(int r, const EquivalenceClass& proEqClass,
                          const EquivalenceClass& finalEqClass, const std::vector<float>& dists,
                          const GeneralizedAllTable& table, int noOfAttr) {
  const int n = proEqClass.noOfTuple;
  const int total = n + finalEqClass.noOfTuple;
  float min = -1.0f;
  for (int c = 0; c < total; ++c) {
    if (c == r) continue;
    if (min == -1.0f || min > dists[c]) min = dists[c];
  }
  const EquivalenceTuple& t = proEqClass[r];
  int best = -1, bestCount = 0;
  long long bestWeight = 0;
  for (int c = 0; c < total; ++c) {
    if (c == r || dists[c] != min) continue;
    const EquivalenceTuple& u = c < n ? proEqClass[c] : finalEqClass[c - n];
    AttributeList list = kDist_getAttributeList(noOfAttr, t, u);
    long long weight = kDist_getAttributeListWeight(list, table);
    if (best < 0 || list.noOfAttribute < bestCount ||
        (list.noOfAttribute == bestCount && weight < bestWeight)) {
      best = c;
      bestCount = list.noOfAttribute;
      bestWeight = weight;
    }
  }
  return best;
}

// Does a single step on a mirror built for this call alone. Requires an open tuple and at least
// one other tuple in either class.
void kDist_randomGeneralization(const GeneralizedAllTable& table, const Config& config,
                                EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass) {
  RandomRun run = makeRun(config, table, proEqClass, finalEqClass);
  randomStep(run, table, config, proEqClass, finalEqClass);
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

  // Built after the satisfied tuples have moved, since it records positions; from here on both
  // branches of the loop must update it.
  RandomRun run = makeRun(config, table, proEqClass, finalEqClass);
  int iteration = 0;
  // Ends because each pass lowers the number of open tuples by at least one: a whole merge turns
  // two open tuples into one or joins one to a filed tuple, a split files both results, and the
  // last one is suppressed.
  while (proEqClass.noOfTuple > 0) {
    ++iteration;
    if (iteration % 100 == 0) progressf("Iteration no %d\n", iteration);
    // The last open tuple is suppressed rather than merged, even when filed partners exist.
    if (proEqClass.noOfTuple == 1) {
      kDist_suppressBatchRandom(proEqClass[0].id, finalEqClass, proEqClass, table, config);
      run.pro.erase(run.costs.noOfQuasi(), 0);
      // Relies on the tuple having been filed at the end of its class, and numbers its cells
      // afresh because suppression came after they were first numbered.
      run.fin.append(run.costs, finalEqClass.tuples.back().get());
    } else {
      randomStep(run, table, config, proEqClass, finalEqClass);
    }
    if (report_progressDue())
      report_progress(iteration, proEqClass.noOfTuple, data.noOfRecord - countMembers(proEqClass));
  }
  return report_finish(log, start, finalEqClass, config, table, finalOut);
}
