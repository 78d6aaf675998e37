/*
 * Numbers the cells of each attribute and keeps the climb costs between numbered cells, so that a
 * distance loop mostly reads arrays. The constructor lays out the numbering, number() translates a
 * tuple into it, and from() collects one cost row per attribute, which row() computes on first
 * use. A negative cost sends the pair to slowCost, which measures the original cells.
 */
#include "kDistCost.h"

#include "generalization.h"

DistanceTable::DistanceTable(const Config& config, const GeneralizedAllTable& table)
    : q_(config.noOfAttr - 1), k_(config.k) {
  attrs_.resize(q_ > 0 ? q_ : 0);
  weights_.assign(attrs_.size(), 0);
  for (int j = 0; j < q_; ++j) {
    const AttrHierarchy& h = table.attrs[j];
    Attr& a = attrs_[j];
    a.h = &h;
    if (!h.levels.empty()) weights_[j] = h.levels[0].noOfEntry;
    // An attribute left without numbering has slots 0, so its cells all get number 0 and read this
    // single entry.
    a.unknown.assign(1, CellCost{-1, -1});
    // The numbering of the lift table: a cell the lift table covers gets its slot there, so that
    // the direct path for the other cells never touches that table.
    if (h.liftCache.empty() || static_cast<int>(h.liftOffset.size()) != h.noOfLevel + 1) continue;
    a.slots = h.liftOffset[h.noOfLevel];
    a.cellOf.resize(a.slots);
    // With offsets 0, 5, 7, 8 there are 8 slots, and slot 6 stands for value 1 at level 1 (6 - 5).
    for (int level = 0; level < h.noOfLevel; ++level)
      for (int s = h.liftOffset[level]; s < h.liftOffset[level + 1]; ++s)
        a.cellOf[s] = AttrValue{s - h.liftOffset[level], level};
    a.rows.resize(a.slots);
    a.unknown.assign(a.slots + 1, CellCost{-1, -1});
  }
}

void DistanceTable::number(const EquivalenceTuple& t, int32_t* out) const {
  for (int j = 0; j < q_; ++j) {
    const Attr& a = attrs_[j];
    const AttrValue& c = t.values[j];
    // Stays in place when the level or the value falls outside the numbering.
    out[j] = a.slots;
    if (a.slots == 0 || c.genLevel < 0 || c.genLevel >= a.h->noOfLevel) continue;
    const int first = a.h->liftOffset[c.genLevel];
    if (c.value >= 0 && c.value < a.h->liftOffset[c.genLevel + 1] - first) out[j] = first + c.value;
  }
}

const CellCost* DistanceTable::row(int j, int32_t s) {
  Attr& a = attrs_[j];
  if (s >= a.slots) return a.unknown.data();
  std::vector<CellCost>& r = a.rows[s];
  if (r.empty()) {
    // The extra last entry is for a partner outside the numbering; the loop below stops short of
    // it, so it stays negative. A row is sized just once, which keeps the pointers held by a From
    // valid.
    r.assign(a.slots + 1, CellCost{-1, -1});
    const AttrValue& mine = a.cellOf[s];
    for (int t = 0; t < a.slots; ++t) {
      try {
        calculateDistanceBetweenDimension(*a.h, mine, a.cellOf[t], r[t].a, r[t].b);
      } catch (const AlphakError&) {
        // Left to the direct path, which throws the error if the pair is ever measured.
        r[t] = CellCost{-1, -1};
      }
    }
  }
  return r.data();
}

DistanceTable::From DistanceTable::from(const EquivalenceTuple& t, const int32_t* cells) {
  From f;
  f.tuple = &t;
  f.members = t.noOfMember;
  f.rows.resize(q_);
  for (int j = 0; j < q_; ++j) f.rows[j] = row(j, cells[j]);
  return f;
}

void DistanceTable::slowCost(int j, const EquivalenceTuple& a, const EquivalenceTuple& b,
                             CellCost& c) const {
  calculateDistanceBetweenDimension(*attrs_[j].h, a.values[j], b.values[j], c.a, c.b);
}
