// The hierarchical driver's loop over the two classes: the initial pass with its suppressions,
// then merges of the closest pair and suppression passes until no tuple is open. It runs the
// steps of kDistOps on classes kept for the loop: each in its order, a tuple found by its id, a
// removed one leaving a hole (filled up from time to time) instead of moving all behind it, so
// that a step costs what its tuples cost and not what the classes hold.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "kDistStore.h"
#include "readGen.h"

// One class of the loop.
struct LoopClass {
  std::vector<std::unique_ptr<EquivalenceTuple>> slots;  // in order; null: a hole
  std::vector<int> slotOf;                              // by id, -1 when absent
  int live = 0;
  long long members = 0;

  // Returns the tuple with that id, or null.
  EquivalenceTuple* find(int id) const;
  // Appends the tuple; returns it.
  EquivalenceTuple* append(std::unique_ptr<EquivalenceTuple> t);
  // Takes the tuple with that id out (null when absent); its slot becomes a hole.
  std::unique_ptr<EquivalenceTuple> take(int id);
  // Fills the holes when they outnumber the tuples (the order stays).
  void compact(bool always = false);
  // Moves the tuples, in order, into a class.
  EquivalenceClass release();
};

// Runs the initial pass, prints "Starting.....\n" to the log and then to standard output, and
// runs the loop on the two classes (on return proEqClass is empty and finalEqClass holds every
// tuple); `iteration` is called after every iteration with its number, the open tuples and their
// members.
void kDist_hierarchicalLoop(Hash& hash, DistStorage& storage, EquivalenceClass& proEqClass,
                            EquivalenceClass& finalEqClass, const GeneralizedAllTable& table,
                            const Config& config, FILE* log,
                            const std::function<void(int, int, long long)>& iteration);
