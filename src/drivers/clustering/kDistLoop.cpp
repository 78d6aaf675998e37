/*
 * Repeats merges and suppressions until no open tuple is left. The caller's classes are emptied
 * into two LoopClass lists at the start and refilled from them at the end. Each step first takes a
 * tuple out of the distance store, then changes it or moves it between the lists, and adds the
 * result to the store again, so the store does not keep distances measured on values the tuple no
 * longer has.
 */
#include "kDistLoop.h"

#include <stdexcept>

#include "generalization.h"
#include "kDistOps.h"
#include "report.h"

EquivalenceTuple* LoopClass::find(int id) const {
  if (id < 0 || id >= static_cast<int>(slotOf.size()) || slotOf[id] < 0) return nullptr;
  return slots[slotOf[id]].get();
}

EquivalenceTuple* LoopClass::append(std::unique_ptr<EquivalenceTuple> t) {
  const int id = t->id;
  if (id < 0) throw std::logic_error("loop class: tuple ids must not be negative");
  // The index grows to the highest id seen, with -1 for the ids between, so its size follows the
  // ids and not the number of tuples.
  if (id >= static_cast<int>(slotOf.size())) slotOf.resize(static_cast<size_t>(id) + 1, -1);
  if (slotOf[id] >= 0) throw std::logic_error("loop class: two tuples with one id");
  slotOf[id] = static_cast<int>(slots.size());
  ++live;
  members += t->noOfMember;
  slots.push_back(std::move(t));
  return slots.back().get();
}

std::unique_ptr<EquivalenceTuple> LoopClass::take(int id) {
  if (!find(id)) return nullptr;
  // The moved-from pointer is null, which marks the hole; later slots keep their index, so
  // suppressPass can go on walking by index while it takes tuples out.
  std::unique_ptr<EquivalenceTuple> t = std::move(slots[slotOf[id]]);
  slotOf[id] = -1;
  --live;
  members -= t->noOfMember;
  return t;
}

void LoopClass::compact(bool always) {
  // With 100 live tuples the slots are packed only from 1224 on (2 * 100 + 1024), so the cost of a
  // pass is spread over many removals.
  if (!always && slots.size() < 2 * static_cast<size_t>(live) + 1024) return;
  size_t to = 0;
  for (size_t from = 0; from < slots.size(); ++from) {
    if (!slots[from]) continue;
    slotOf[slots[from]->id] = static_cast<int>(to);
    // Only the owning pointer moves; the tuple keeps its address, so raw pointers to it stay
    // valid.
    if (to != from) slots[to] = std::move(slots[from]);
    ++to;
  }
  slots.resize(to);
}

EquivalenceClass LoopClass::release() {
  EquivalenceClass c = new_equivalenceClass();
  for (auto& t : slots)
    if (t) insertEqTupleIntoEqClass(c, std::move(t));
  slots.clear();
  slotOf.clear();
  live = 0;
  members = 0;
  return c;
}

namespace {

struct Loop {
  Hash& hash;
  DistStorage& storage;
  const GeneralizedAllTable& table;
  const Config& config;
  // pro holds the open tuples, fin those with k members or more and the suppressed ones of
  // whatever size.
  LoopClass pro, fin;

  // Files the tuple by its size.
  EquivalenceTuple* file(std::unique_ptr<EquivalenceTuple> t) {
    return t->noOfMember < config.k ? pro.append(std::move(t)) : fin.append(std::move(t));
  }
  // Takes the tuple out of the class that holds it: proEqClass when it has fewer than k members
  // and is there, else finalEqClass (a suppressed tuple with fewer than k members is filed).
  std::unique_ptr<EquivalenceTuple> unfile(const EquivalenceTuple& t) {
    if (t.noOfMember < config.k) {
      std::unique_ptr<EquivalenceTuple> p = pro.take(t.id);
      if (p) return p;
    }
    return fin.take(t.id);
  }

  // kDist_suppressBatch.
  void suppress(int id) {
    // This comes before the values change, because the entries were measured on the old ones.
    kDist_removeTuple(hash, storage, id);
    EquivalenceTuple* t = pro.find(id);
    if (!t) return;
    kDist_suppressEquivalenceTuple(*t, table, config.noOfAttr);
    t = fin.append(pro.take(id));
    // Added as not open although it may have fewer than k members: it looks for no partner itself
    // but can still be one.
    kDist_addTuple(hash, storage, *t, false, table, config);
  }

  // kDist_findMinDistForGeneralization with kDist_mergePair.
  void merge() {
    std::optional<DistEntry> entry = kDist_leastEntry(hash, storage);
    if (!entry) throw std::logic_error("merge step: the distance store holds no entry");
    EquivalenceTuple* a = entry->eqTuple1;
    EquivalenceTuple* b = entry->eqTuple2;
    kDist_printMerging(a->id, b->id);
    kDist_removeTuple(hash, storage, a->id);
    kDist_removeTuple(hash, storage, b->id);
    const int k = config.k, noOfAttr = config.noOfAttr;
    std::vector<EquivalenceTuple*> filed;
    // With k = 5, sizes 3 and 4 become one tuple of 7; sizes 3 and 8 reach 2k = 10 and are split
    // instead.
    if (static_cast<long long>(a->noOfMember) + b->noOfMember < 2LL * k) {
      auto merged =
          std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(noOfAttr, table, *a, *b));
      // The old tuples leave their classes before the merged one is filed, since append throws on
      // an id that is still present. ta and tb keep them alive until the block ends.
      std::unique_ptr<EquivalenceTuple> ta = unfile(*a);
      std::unique_ptr<EquivalenceTuple> tb = unfile(*b);
      filed.push_back(file(std::move(merged)));
    } else {
      if (a->noOfMember >= k) std::swap(a, b);
      // For sizes 3 and 8 with k = 5, two members move over: the merged tuple has 5 and the giver
      // keeps 6. The giver keeps a + b - k members, which is at least k here, so it is filed
      // again.
      std::optional<EquivalenceTuple> part =
          kDist_splitEquivalenceTuple(*b, k - a->noOfMember, noOfAttr);
      if (!part) throw std::logic_error("split merge: the giving tuple is too small");
      auto merged =
          std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(noOfAttr, table, *a, *part));
      std::unique_ptr<EquivalenceTuple> ta = unfile(*a);
      std::unique_ptr<EquivalenceTuple> tb = unfile(*b);
      filed.push_back(file(std::move(merged)));
      if (tb) filed.push_back(file(std::move(tb)));
    }
    for (EquivalenceTuple* t : filed)
      kDist_addTuple(hash, storage, *t, t->noOfMember < k, table, config);
  }

  // kDist_suppressIteration: a tuple that moves into a suppressed one's position is left for the
  // next pass, so the live tuple after a suppressed one is skipped.
  void suppressPass() {
    if (!kDist_anyIsolated(hash, storage, config.noOfAttr)) return;
    bool skip = false;
    for (size_t s = 0; s < pro.slots.size(); ++s) {
      EquivalenceTuple* t = pro.slots[s].get();
      if (!t) continue;
      if (skip) {
        skip = false;
        continue;
      }
      // Read afresh for each tuple, since a suppression earlier in the pass changes the store.
      float near = kDist_nearest(hash, t->id);
      if (near > kDist_suppressionThreshold(*t, config.noOfAttr)) {
        suppress(t->id);
        skip = true;
      }
    }
  }
};

}  // namespace

void kDist_hierarchicalLoop(Hash& hash, DistStorage& storage, EquivalenceClass& proEqClass,
                            EquivalenceClass& finalEqClass, const GeneralizedAllTable& table,
                            const Config& config, FILE* log,
                            const std::function<void(int, int, long long)>& iteration) {
  std::vector<float> nearest;
  kDist_fillStore(hash, storage, proEqClass, finalEqClass, table, config, &nearest);
  // Flags from the complete store, then suppressions from the last flagged position to the
  // first; the open tuples that stay take the suppressed ones' entries in one scan each.
  const int n = proEqClass.noOfTuple;
  std::vector<int> flagged;
  for (int j = 0; j < n; ++j)
    if (nearest[j] > kDist_suppressionThreshold(proEqClass[j], config.noOfAttr))
      flagged.push_back(proEqClass[j].id);
  Loop loop{hash, storage, table, config, {}, {}};
  for (auto& t : proEqClass.tuples) loop.pro.append(std::move(t));
  for (auto& t : finalEqClass.tuples) loop.fin.append(std::move(t));
  proEqClass = new_equivalenceClass();
  finalEqClass = new_equivalenceClass();
  hash.deferFiled = true;
  // Ids were collected rather than positions, and all before the first suppression, so that no
  // suppression influences which tuples are flagged.
  for (size_t f = flagged.size(); f-- > 0;) loop.suppress(flagged[f]);
  // Ends the deferral opened above before the first merge asks the store for its least entry.
  kDist_endDeferred(hash);
  if (log) logThenStdout(log, "Starting.....\n");

  int count = 0;
  while (loop.pro.live > 0) {
    sink_checkpoint();
    ++count;
    progressf("Iteration no %d\n", count);
    loop.pro.compact();
    loop.fin.compact();
    if (loop.pro.live == 1) {
      // Packing unconditionally brings the one open tuple to slot 0, where the next line reads it.
      // With no other open tuple left it is suppressed, not merged.
      loop.pro.compact(true);
      loop.suppress(loop.pro.slots[0]->id);
    } else {
      loop.merge();
      loop.suppressPass();
    }
    if (iteration) iteration(count, loop.pro.live, loop.pro.members);
  }
  proEqClass = loop.pro.release();
  finalEqClass = loop.fin.release();
}
