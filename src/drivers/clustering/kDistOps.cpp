/*
 * Provides the single steps of the clustering on plain EquivalenceClass lists: suppressing tuples
 * and merging the closest pair. A tuple is open while it sits in proEqClass and filed once it is
 * in finalEqClass; fewer than k members normally means open, but a suppressed tuple is filed at
 * any size. Both kinds of step follow one order: take the tuples out of the distance store, change
 * or move them, then add the results to the store. The classes own the tuples, while the entries
 * of the store refer to them by pointer.
 */
#include "kDistOps.h"

#include <algorithm>
#include <stdexcept>

#include "generalization.h"
#include "report.h"

// Scans the class from the front. The position holds only until a tuple is taken out of the class,
// so it is used at once or looked up again.
int kDist_findEqTupleIndex(int id, const EquivalenceClass& eqClass) {
  for (int i = 0; i < eqClass.noOfTuple; ++i)
    if (eqClass[i].id == id) return i;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Pair distances with suppression.

void kDist_suppressEquivalenceTuple(EquivalenceTuple& tuple, const GeneralizedAllTable& table,
                                    int noOfAttr) {
  // The last attribute is left out: only the first noOfAttr - 1 have a hierarchy to climb here.
  for (int i = 0; i < noOfAttr - 1; ++i) {
    const AttrHierarchy& h = table.attrs[i];
    // Each step uses the table of level j, whatever level the value has reached.
    for (int j = tuple.values[i].genLevel; j <= h.noOfLevel - 2; ++j)
      if (j >= 0) generalizeEquivalenceTuple(tuple, i, h.levels[j]);
  }
}

// Every entry of a tuple pairs it with a tuple of one of the two classes, so taking it out of the
// store removes exactly the entries that lookups over those classes would find.
void kDist_removeAllUnsatisfiedDistEntryFromHashAndDistStorage(Hash& hash, DistStorage& storage,
                                                               int id,
                                                               const EquivalenceClass&,
                                                               const EquivalenceClass& proEqClass,
                                                               int& position) {
  // The entries go even if the id is not in proEqClass; position is then -1, and the caller has to
  // check it before using it as an index.
  kDist_removeTuple(hash, storage, id);
  position = kDist_findEqTupleIndex(id, proEqClass);
}

void kDist_removeAllSatisfiedDistEntryFromHashAndDistStorage(Hash& hash, DistStorage& storage,
                                                             int id,
                                                             const EquivalenceClass& finalEqClass,
                                                             const EquivalenceClass&,
                                                             int& position) {
  kDist_removeTuple(hash, storage, id);
  position = kDist_findEqTupleIndex(id, finalEqClass);
}

void kDist_removeAllAnyDistEntryFromHashAndDistStorage(int noOfMember, int k, Hash& hash,
                                                       DistStorage& storage, int id,
                                                       const EquivalenceClass& finalEqClass,
                                                       const EquivalenceClass& proEqClass,
                                                       int& position) {
  // The member count alone picks the class to search. A suppressed tuple with fewer than k members
  // is looked up in proEqClass and gets position -1, but its entries are removed all the same.
  if (noOfMember < k)
    kDist_removeAllUnsatisfiedDistEntryFromHashAndDistStorage(hash, storage, id, finalEqClass,
                                                              proEqClass, position);
  else
    kDist_removeAllSatisfiedDistEntryFromHashAndDistStorage(hash, storage, id, finalEqClass,
                                                            proEqClass, position);
}

void kDist_createAllPairsDistEntry(EquivalenceTuple& tuple, const EquivalenceClass&,
                                   const EquivalenceClass&, Hash& hash, DistStorage& storage,
                                   const GeneralizedAllTable& table, const Config& config) {
  // The classes are not needed here, because the store finds the partners among the tuples it
  // holds. The tuple is added as open exactly when it has fewer than k members.
  kDist_addTuple(hash, storage, tuple, tuple.noOfMember < config.k, table, config);
}

void kDist_createAllPairsDistEntrySuppression(EquivalenceTuple& tuple, const EquivalenceClass&,
                                              const EquivalenceClass&, Hash& hash,
                                              DistStorage& storage,
                                              const GeneralizedAllTable& table,
                                              const Config& config) {
  // Unlike kDist_createAllPairsDistEntry, this adds the tuple as filed whatever its size, so a
  // suppressed tuple below k members is not treated as open again.
  kDist_addTuple(hash, storage, tuple, false, table, config);
}

float kDist_findMinDist_proEqTuple(int id, Hash& hash, const EquivalenceClass&,
                                   const EquivalenceClass&) {
  return kDist_nearest(hash, id);
}

float kDist_suppressionThreshold(const EquivalenceTuple& tuple, int noOfAttr) {
  // One unit for each quasi-identifier of each member: with 9 attributes and 3 members it is 8 * 3
  // = 24. The callers compare with greater-than, so a tuple whose nearest partner is at exactly 24
  // stays open.
  return static_cast<float>((noOfAttr - 1) * tuple.noOfMember);
}

void kDist_suppressBatch(Hash& hash, DistStorage& storage, int id, EquivalenceClass& finalEqClass,
                         EquivalenceClass& proEqClass, const GeneralizedAllTable& table,
                         const Config& config) {
  int position = -1;
  kDist_removeAllUnsatisfiedDistEntryFromHashAndDistStorage(hash, storage, id, finalEqClass,
                                                            proEqClass, position);
  // An id that is not open is left as it is in its class, though it is already out of the store at
  // this point.
  if (position < 0) return;
  kDist_suppressEquivalenceTuple(proEqClass[position], table, config.noOfAttr);
  // Ownership passes straight from one class to the other. The returned pointer is used from here
  // on, because position no longer refers to this tuple.
  EquivalenceTuple* t =
      insertEqTupleIntoEqClass(finalEqClass, removeEqTupleFromEqClass(proEqClass, position));
  kDist_createAllPairsDistEntrySuppression(*t, proEqClass, finalEqClass, hash, storage, table,
                                           config);
}

void kDist_calculatePairDistanceWithSuppression(Hash& hash, DistStorage& storage,
                                                EquivalenceClass& finalEqClass,
                                                EquivalenceClass& proEqClass,
                                                const GeneralizedAllTable& table,
                                                const Config& config) {
  kDist_fillStore(hash, storage, proEqClass, finalEqClass, table, config);
  // Flags from the complete store, then suppressions from the last flagged position to the
  // first, so the positions still to come stay valid.
  const int n = proEqClass.noOfTuple;
  // Every flag is set before the first suppression, because each suppression adds new entries to
  // the store and could change the nearest distance of the tuples after it.
  std::vector<char> flag(n, 0);
  for (int j = 0; j < n; ++j)
    flag[j] = kDist_nearest(hash, proEqClass[j].id) >
              kDist_suppressionThreshold(proEqClass[j], config.noOfAttr);
  for (int j = n - 1; j >= 0; --j)
    if (flag[j])
      kDist_suppressBatch(hash, storage, proEqClass[j].id, finalEqClass, proEqClass, table,
                          config);
}

// Files the tuples of at least k members and keeps the others, both in their old order. On return
// source holds only tuples with fewer than k members, which is what the loop expects of the open
// class.
void kDist_moveSatisfiedEqClass(EquivalenceClass& source, EquivalenceClass& target, int k) {
  std::vector<std::unique_ptr<EquivalenceTuple>> keep;
  keep.reserve(source.tuples.size());
  for (auto& t : source.tuples) {
    if (t->noOfMember >= k)
      insertEqTupleIntoEqClass(target, std::move(t));
    else
      keep.push_back(std::move(t));
  }
  // The swap drops the emptied pointers that the moves left behind. The count is set by hand
  // because the list was replaced without the class's own insert and remove functions.
  source.tuples.swap(keep);
  source.noOfTuple = static_cast<int>(source.tuples.size());
}

void kDist_suppressIteration(Hash& hash, DistStorage& storage, EquivalenceClass& proEqClass,
                             EquivalenceClass& finalEqClass, const Config& config,
                             const GeneralizedAllTable& table) {
  // Without an isolated tuple at the start nothing changes during the pass.
  if (!kDist_anyIsolated(hash, storage, config.noOfAttr)) return;
  // noOfTuple is read again on each turn, since every suppression shortens the class.
  for (int i = 0; i < proEqClass.noOfTuple; ++i) {
    const EquivalenceTuple& t = proEqClass[i];
    float near = kDist_findMinDist_proEqTuple(t.id, hash, proEqClass, finalEqClass);
    // The tuple that moves into position i is left for the next pass.
    if (near > kDist_suppressionThreshold(t, config.noOfAttr))
      kDist_suppressBatch(hash, storage, t.id, finalEqClass, proEqClass, table, config);
  }
}

EquivalenceTuple* kDist_getEqTupleFromProcFinal(const EquivalenceTuple& tuple,
                                                EquivalenceClass& proEqClass,
                                                EquivalenceClass& finalEqClass, int k) {
  EquivalenceClass& c = tuple.noOfMember < k ? proEqClass : finalEqClass;
  // The argument only selects the class through its member count; the result is the last tuple of
  // that class, whatever its id, or null when the class is empty.
  return c.noOfTuple > 0 ? c.tuples.back().get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Minimum-distance merging.

AttributeList kDist_getAttributeList(int noOfAttr, const EquivalenceTuple& a,
                                     const EquivalenceTuple& b) {
  AttributeList list;
  // Collects the positions of the quasi-identifiers in which the two tuples differ, in ascending
  // order; two tuples with equal values give an empty list.
  for (int i = 0; i + 1 < noOfAttr; ++i)
    if (!(a.values[i] == b.values[i])) list.attributes.push_back(i);
  list.noOfAttribute = static_cast<int>(list.attributes.size());
  return list;
}

long long kDist_getAttributeListWeight(const AttributeList& list, const GeneralizedAllTable& table) {
  long long w = 0;
  // Adds up the entry counts of the lowest level, so two attributes with 3 and 5 entries there
  // weigh 8. An attribute without levels adds nothing.
  for (int i : list.attributes)
    if (!table.attrs[i].levels.empty()) w += table.attrs[i].levels[0].noOfEntry;
  return w;
}

std::optional<DistEntry> kDist_findDistEntryWithMinDist(DistStorage& storage, Hash& hash,
                                                        const GeneralizedAllTable&, int) {
  // The store already covers both classes, so neither the table nor the attribute count takes part
  // in the choice.
  return kDist_leastEntry(hash, storage);
}

std::optional<EquivalenceTuple> kDist_splitEquivalenceTuple(EquivalenceTuple& tuple, int c,
                                                            int noOfAttr) {
  // Taking all members is refused as well, so the giving tuple is never emptied. A c of 0 is
  // accepted and yields a part without members.
  if (c >= tuple.noOfMember || c < 0) return std::nullopt;
  EquivalenceTuple part;
  part.values.assign(tuple.values.begin(),
                     tuple.values.begin() + std::min<size_t>(noOfAttr, tuple.values.size()));
  // The part carries the id of its giver, so the two must not be told apart by id.
  part.id = tuple.id;
  part.noOfMember = c;
  part.members.assign(tuple.members.begin(), tuple.members.begin() + c);
  part.sens.assign(tuple.sens.begin(), tuple.sens.begin() + c);
  // Counted on the part alone, so that the giver's count can be lowered by the same figure: if 1
  // of the 2 members moved is marked and the giver had 3 marked, it keeps 2. members and sens run
  // in parallel and must both be cut at c.
  part.noOfSen = static_cast<int>(std::count(part.sens.begin(), part.sens.end(), 1));
  tuple.members.erase(tuple.members.begin(), tuple.members.begin() + c);
  tuple.sens.erase(tuple.sens.begin(), tuple.sens.begin() + c);
  tuple.noOfMember -= c;
  tuple.noOfSen -= part.noOfSen;
  return part;
}

std::unique_ptr<EquivalenceTuple> kDist_removeEqTupleFromProcFinal(EquivalenceClass& proEqClass,
                                                                   EquivalenceClass& finalEqClass,
                                                                   const EquivalenceTuple& tuple,
                                                                   int k) {
  const int id = tuple.id;
  // The member count is only a first guess at the class; when the open class does not have the id,
  // the search goes on in finalEqClass. The caller receives ownership, or null when neither class
  // holds the tuple.
  if (tuple.noOfMember < k) {
    int p = kDist_findEqTupleIndex(id, proEqClass);
    if (p >= 0) return removeEqTupleFromEqClass(proEqClass, p);
  }
  // A suppressed tuple with fewer than k members is filed.
  int p = kDist_findEqTupleIndex(id, finalEqClass);
  if (p >= 0) return removeEqTupleFromEqClass(finalEqClass, p);
  return nullptr;
}

EquivalenceTuple* kDist_insertEqTuple2ProcFinal(EquivalenceClass& proEqClass,
                                                EquivalenceClass& finalEqClass,
                                                std::unique_ptr<EquivalenceTuple> tuple, int k) {
  // The class is chosen before the move, as the pointer is null afterwards.
  EquivalenceClass& c = tuple->noOfMember < k ? proEqClass : finalEqClass;
  return insertEqTupleIntoEqClass(c, std::move(tuple));
}

void free_eqClass(EquivalenceTuple& tuple) {
  // Swapping with an empty temporary gives the memory back, which clear() would not have to do.
  std::vector<int>().swap(tuple.members);
  std::vector<int>().swap(tuple.sens);
  std::vector<AttrValue>().swap(tuple.values);
  tuple.noOfMember = 0;
  tuple.noOfSen = 0;
}

std::vector<EquivalenceTuple*> kDist_mergePair(EquivalenceTuple* a, EquivalenceTuple* b,
                                               const GeneralizedAllTable& table,
                                               const Config& config, EquivalenceClass& proEqClass,
                                               EquivalenceClass& finalEqClass) {
  const int k = config.k, noOfAttr = config.noOfAttr;
  std::vector<EquivalenceTuple*> filed;
  // Below 2k members the pair cannot be divided into two tuples of k, so it becomes one; that
  // tuple is still open if the sum is below k. The sum is formed in 64 bits so that two large
  // counts cannot overflow.
  if (static_cast<long long>(a->noOfMember) + b->noOfMember < 2LL * k) {
    // Built while both tuples are still owned by their classes. The removals that follow take them
    // out before the merged tuple goes in.
    auto merged =
        std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(noOfAttr, table, *a, *b));
    std::unique_ptr<EquivalenceTuple> ta =
        kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, *a, k);
    std::unique_ptr<EquivalenceTuple> tb =
        kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, *b, k);
    filed.push_back(kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(merged), k));
    if (ta) free_eqClass(*ta);
    if (tb) free_eqClass(*tb);
    return filed;
  }
  // Puts the tuple that needs members first, so that b is the one that gives.
  if (a->noOfMember >= k) std::swap(a, b);
  const int need = k - a->noOfMember;
  // With k = 5 and sizes 3 and 9, two members move: the merged tuple gets 5 and b keeps 7. When a
  // is open, the split cannot fail, because a sum of at least 2k gives b more members than a
  // lacks.
  std::optional<EquivalenceTuple> part = kDist_splitEquivalenceTuple(*b, need, noOfAttr);
  if (!part) throw std::logic_error("split merge: the giving tuple is too small");
  auto merged =
      std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(noOfAttr, table, *a, *part));
  std::unique_ptr<EquivalenceTuple> ta =
      kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, *a, k);
  // b is looked up with its reduced count, which is a + b - k and so still at least k; that leads
  // to finalEqClass.
  std::unique_ptr<EquivalenceTuple> tb =
      kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, *b, k);
  filed.push_back(kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(merged), k));
  // The remainder is filed and returned too, because its entries were removed before the merge and
  // the caller must add it to the store again. It lives on in the class, so only ta is freed
  // below.
  if (tb)
    filed.push_back(kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(tb), k));
  if (ta) free_eqClass(*ta);
  return filed;
}

void kDist_printMerging(int id1, int id2) {
  const char* fmt = "  ************************ Merging (%d, %d) **********************\n";
  // The quiet setting silences only the sink; the debug file gets the line whenever one is set.
  if (!sink_quiet()) fprintf(sink_out(), fmt, id1, id2);
  if (g_debugFilePtr) fprintf(g_debugFilePtr, fmt, id1, id2);
}

void kDist_findMinDistForGeneralization(DistStorage& storage, Hash& hash,
                                        const GeneralizedAllTable& table, const Config& config,
                                        EquivalenceClass& proEqClass,
                                        EquivalenceClass& finalEqClass) {
  std::optional<DistEntry> entry =
      kDist_findDistEntryWithMinDist(storage, hash, table, config.noOfAttr);
  // Two open tuples always have an entry; without one the driver's loop could not end.
  if (!entry) throw std::logic_error("merge step: the distance store holds no entry");
  EquivalenceTuple* a = entry->eqTuple1;
  EquivalenceTuple* b = entry->eqTuple2;
  kDist_printMerging(a->id, b->id);
  int position = -1;
  // Both tuples leave the store before the merge, which frees or shrinks them; entries left behind
  // would point to tuples that are gone or have changed. The position is not used here, since
  // kDist_mergePair looks the tuples up by id.
  kDist_removeAllAnyDistEntryFromHashAndDistStorage(a->noOfMember, config.k, hash, storage, a->id,
                                                    finalEqClass, proEqClass, position);
  kDist_removeAllAnyDistEntryFromHashAndDistStorage(b->noOfMember, config.k, hash, storage, b->id,
                                                    finalEqClass, proEqClass, position);
  // One or two tuples come back, the second being the remainder of a split, and each is added with
  // its current member count deciding whether it is open.
  for (EquivalenceTuple* t : kDist_mergePair(a, b, table, config, proEqClass, finalEqClass))
    kDist_createAllPairsDistEntry(*t, proEqClass, finalEqClass, hash, storage, table, config);
}
