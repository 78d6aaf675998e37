/*
 * Builds a class of tuples from runs of summary groups, then lets callers move, copy, merge, price
 * and print those tuples. A tuple's counts, member indices and sensitive flags are carried along
 * together by formation and by both merges, and each edit of the list sets noOfTuple again from
 * the vector's size. Pair merging lifts two tuples to common values, while mergeEqClass later
 * gathers tuples whose values have become equal, using keys built from the attribute codes.
 * Printed text goes both to the given file and to the progress sink.
 */
#include "equivalence.h"

#include <algorithm>
#include <string>

#include "generalization.h"
#include "qsort.h"
#include "sink.h"
#include "textOut.h"

int temp_noOfSen = 0;
int temp_noOfMem = 0;

EquivalenceClass new_equivalenceClass() { return EquivalenceClass{}; }

// Walks the groups once and closes a tuple wherever the key changes. A summary without groups
// gives an empty class, and senAttrList must hold at least one entry.
EquivalenceClass generateEquivalenceClass(const DataSet& data, const Summary& summary,
                                          const Config& config) {
  EquivalenceClass eqClass;
  int q = config.noOfAttr - 1;
  std::vector<int> attrs(q);
  for (int a = 0; a < q; ++a) attrs[a] = a;
  std::vector<Key> keys = createListFromSummary(data, summary, q, attrs.data());
  int sen = config.senAttrList[0];
  // Groups already stand in descending order of their full key, so equal quasi-identifier
  // values are adjacent: each run of equal keys is one tuple.
  int start = 0;
  // The loop runs one step past the last group so that the final run is closed too. With keys 9,
  // 9, 4 it closes groups 0-1 at g = 2 and group 2 at g = 3; the g < noOfGroup test keeps keys[g]
  // in range on that last step.
  for (int g = 1; g <= summary.noOfGroup; ++g) {
    if (g < summary.noOfGroup && keys[g] == keys[g - 1]) continue;
    EquivalenceTuple t;
    t.id = eqClass.noOfTuple;
    // The cells come from the first group of the run. Groups of a run may differ in the sensitive
    // attribute, so the last cell does not speak for the whole tuple.
    t.values = summary.groups[start].values;
    int total = 0;
    for (int r = start; r < g; ++r) total += summary.groups[r].noOfMember;
    t.members.reserve(total);
    t.sens.reserve(total);
    for (int r = start; r < g; ++r) {
      const SummaryGroup& group = summary.groups[r];
      // Code 1 of the first sensitive attribute marks a group as sensitive. The flag holds for the
      // whole group, so it is repeated once per member to keep sens parallel to members.
      int flag = group.values[sen].value == 1 ? 1 : 0;
      t.noOfMember += group.noOfMember;
      if (flag) t.noOfSen += group.noOfMember;
      t.members.insert(t.members.end(), group.members.begin(), group.members.end());
      t.sens.insert(t.sens.end(), group.members.size(), flag);
    }
    insertEqTupleIntoEqClass(eqClass, std::move(t));
    start = g;
  }
  return eqClass;
}

// The returned pointer outlives later growth of the vector, since only the owning pointers are
// relocated, not the tuples. It dies with the tuple.
EquivalenceTuple* insertEqTupleIntoEqClass(EquivalenceClass& eqClass,
                                           std::unique_ptr<EquivalenceTuple> tuple) {
  eqClass.tuples.push_back(std::move(tuple));
  eqClass.noOfTuple = static_cast<int>(eqClass.tuples.size());
  return eqClass.tuples.back().get();
}

EquivalenceTuple* insertEqTupleIntoEqClass(EquivalenceClass& eqClass, EquivalenceTuple&& tuple) {
  return insertEqTupleIntoEqClass(eqClass, std::make_unique<EquivalenceTuple>(std::move(tuple)));
}

// The position must lie within the list. Later tuples shift down by one, so indices held past this
// position no longer fit, and ownership passes to the caller.
std::unique_ptr<EquivalenceTuple> removeEqTupleFromEqClass(EquivalenceClass& eqClass,
                                                           int position) {
  std::unique_ptr<EquivalenceTuple> t = std::move(eqClass.tuples[position]);
  eqClass.tuples.erase(eqClass.tuples.begin() + position);
  eqClass.noOfTuple = static_cast<int>(eqClass.tuples.size());
  return t;
}

// The dropped tuples are destroyed here, so pointers to them must not be used afterwards.
void removeEquivalenceClassWithZeroMember(EquivalenceClass& eqClass) {
  auto& v = eqClass.tuples;
  v.erase(std::remove_if(v.begin(), v.end(), [](const auto& t) { return t->noOfMember == 0; }),
          v.end());
  eqClass.noOfTuple = static_cast<int>(v.size());
}

long long countMembers(const EquivalenceClass& eqClass) {
  long long n = 0;
  for (const auto& t : eqClass.tuples) n += t->noOfMember;
  return n;
}

EquivalenceTuple cloneEquivalenceTuple(const EquivalenceTuple& tuple, const Config& config) {
  EquivalenceTuple c;
  // The smaller of the two lengths is copied, so a tuple holding fewer than noOfAttr cells is not
  // read past its end.
  c.values.assign(tuple.values.begin(),
                  tuple.values.begin() + std::min<size_t>(config.noOfAttr, tuple.values.size()));
  c.noOfMember = tuple.noOfMember;
  c.noOfSen = tuple.noOfSen;
  c.members = tuple.members;
  c.sens = tuple.sens;
  c.id = tuple.id;
  return c;
}

EquivalenceClass cloneEquivalenceClass(const EquivalenceClass& eqClass, const Config& config) {
  EquivalenceClass c;
  c.tuples.reserve(eqClass.tuples.size());
  for (const auto& t : eqClass.tuples)
    c.tuples.push_back(std::make_unique<EquivalenceTuple>(cloneEquivalenceTuple(*t, config)));
  c.noOfTuple = static_cast<int>(c.tuples.size());
  return c;
}

void freeEquivalenceTuple(EquivalenceTuple& tuple) {
  // Swapping with an empty temporary gives the storage back, which clear() would not do. The
  // counts and the id stay as they were, so noOfMember may then exceed the length of members.
  std::vector<AttrValue>().swap(tuple.values);
  std::vector<int>().swap(tuple.members);
  std::vector<int>().swap(tuple.sens);
}

void freeEquivalenceClass(EquivalenceClass& eqClass) {
  eqClass.tuples.clear();
  eqClass.tuples.shrink_to_fit();
  eqClass.noOfTuple = 0;
}

// Only the member and flag loops are bounded by the array lengths; `cells` must not exceed the
// number of values in the tuple.
static void appendTuple(TextBuffer& s, const EquivalenceTuple& tuple, int cells) {
  s.put("           Value         : ");
  for (int j = 0; j < cells; ++j) {
    s.put('(');
    s.putInt(tuple.values[j].genLevel);
    s.put(' ');
    s.putInt(tuple.values[j].value);
    s.put(") ");
  }
  s.put("\n           id            : ");
  s.putInt(tuple.id);
  s.put("\n           No. of Members: ");
  s.putInt(tuple.noOfMember);
  s.put("\n           No. of Sens   : ");
  s.putInt(tuple.noOfSen);
  s.put("\n           Members : \n              ");
  // The count and the array can disagree, for example after freeEquivalenceTuple, so the shorter
  // of the two limits the loop.
  const int members = std::min(tuple.noOfMember, static_cast<int>(tuple.members.size()));
  for (int i = 0; i < members; ++i) {
    s.putInt(tuple.members[i]);
    s.put(' ');
  }
  s.put("\n           Sens : \n              ");
  const int sens = std::min(tuple.noOfMember, static_cast<int>(tuple.sens.size()));
  for (int i = 0; i < sens; ++i) {
    s.putInt(tuple.sens[i]);
    s.put(' ');
  }
  s.put("\n\n");
}

static void writeBoth(FILE* out, const TextBuffer& s) {
  text_write(out, s.view());
  sink_progress(s.view());
}

void printEquivalenceTuple(FILE* out, const EquivalenceTuple& tuple, int cells) {
  TextBuffer s;
  appendTuple(s, tuple, cells);
  writeBoth(out, s);
}

void printEquivalenceClass(FILE* out, const EquivalenceClass& eqClass, int cells) {
  // Written in blocks of about a megabyte: large enough for few writes, small enough to stay in
  // cache.
  constexpr size_t kBlock = 1 << 20;
  TextBuffer s(kBlock + 4096);
  s.put("---------------------------------------------\nNo. of Eq. Classes: ");
  s.putInt(eqClass.noOfTuple);
  s.put('\n');
  for (int i = 0; i < eqClass.noOfTuple; ++i) {
    s.put("      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n      Eq. Class ");
    s.putInt(i);
    s.put(". \n");
    appendTuple(s, eqClass[i], cells);
    // Tested after a complete tuple, so a block may run over the limit by part of one tuple but
    // never splits it. Without the clear, the next write would repeat this block.
    if (s.size() > kBlock) {
      writeBoth(out, s);
      s.clear();
    }
  }
  // Writes what remains, which for an empty class is just the heading with its count of 0.
  writeBoth(out, s);
}

// Adds to the counters without resetting them, so totals run on over successive calls unless the
// caller zeroes them first.
void checkEachEquivalenceClass(void*, const EquivalenceClass& eqClass) {
  for (const auto& t : eqClass.tuples) {
    temp_noOfSen += t->noOfSen;
    temp_noOfMem += t->noOfMember;
  }
}

void outputGeneralizedData(void*, const Config& config) {
  // Opening with "w" is what creates or truncates the file. A failed open is passed over silently,
  // and the test keeps a null pointer from fclose.
  FILE* f = fopen(config.outputFile.c_str(), "w");
  if (f) fclose(f);
}

// With k = 3, mA = 5 and mB = 2 the pair holds 7 >= 6 members, so mA becomes 3 - 2 = 1 and the
// result is 1 x sumA + 2 x sumB. With mA = 2 and mB = 2 the total 4 is below 6 and both weights
// stay. When mA is below k here, mB must be above it, so the else branch needs no test of its own.
float weightedPairDistance(int mA, int mB, int k, float sumA, float sumB) {
  // Once the pair can make two tuples of k, the larger side is charged only for the members
  // that complete the smaller one.
  if (static_cast<long long>(mA) + mB >= 2LL * k) {
    if (mA >= k)
      mA = k - mB;
    else
      mB = k - mA;
  }
  long double d = static_cast<long double>(mA) * sumA + static_cast<long double>(mB) * sumB;
  return static_cast<float>(d);
}

// Sums each side's climb costs over the quasi-identifiers, leaving out the last attribute, and
// weights them by the two member counts. An AlphakError from the lifting passes through when two
// values have no common value.
float calculateDistanceBetweenEquivalenceTuple(const Config& config,
                                               const GeneralizedAllTable& table,
                                               const EquivalenceTuple& a,
                                               const EquivalenceTuple& b) {
  float sumA = 0, sumB = 0;
  for (int j = 0; j < config.noOfAttr - 1; ++j) {
    float ca = 0, cb = 0;
    calculateDistanceBetweenDimension(table.attrs[j], a.values[j], b.values[j], ca, cb);
    sumA += ca;
    sumB += cb;
  }
  return weightedPairDistance(a.noOfMember, b.noOfMember, config.k, sumA, sumB);
}

// Leaves a and b untouched; the caller has to remove them from their class. Members and flags are
// appended in the same order, a before b, which keeps the two arrays parallel.
EquivalenceTuple mergeTwoEquivalenceTuple(int noOfAttr, const GeneralizedAllTable& table,
                                          const EquivalenceTuple& a, const EquivalenceTuple& b) {
  EquivalenceTuple m;
  m.noOfMember = a.noOfMember + b.noOfMember;
  m.noOfSen = a.noOfSen + b.noOfSen;
  m.id = a.id;
  m.members.reserve(a.members.size() + b.members.size());
  m.members = a.members;
  m.members.insert(m.members.end(), b.members.begin(), b.members.end());
  m.sens.reserve(m.members.size());
  m.sens = a.sens;
  m.sens.insert(m.sens.end(), b.sens.begin(), b.sens.end());
  m.values.resize(noOfAttr);
  for (int j = 0; j < noOfAttr - 1; ++j)
    m.values[j] = generalizeTwoDimension(table.attrs[j], a.values[j], b.values[j]);
  m.values[noOfAttr - 1] = AttrValue{0, 0};
  return m;
}

// Forms a mixed-radix number with the first listed attribute as the most significant digit: domain
// sizes 3 and 4 with codes 2 and 1 give 2 x 4 + 1 = 9. Codes must lie below their domain size for
// different value lists to get different keys. Levels do not enter the key.
std::vector<Key> createListFromEquivalenceClass(const DataSet& data, const EquivalenceClass& eqClass,
                                                int count, const int* attrs) {
  std::vector<Key> keys(eqClass.noOfTuple);
  for (int t = 0; t < eqClass.noOfTuple; ++t) {
    const std::vector<AttrValue>& v = eqClass[t].values;
    Key key = 0;
    for (int a = 0; a < count; ++a) key = key * data.domainSize[attrs[a]] + v[attrs[a]].value;
    keys[t] = key;
  }
  return keys;
}

// Sorts an index list by key and rebuilds the list run by run. Tuples agreeing in value but not in
// genLevel still merge, and the cells and id of the first in sorted order are kept.
void mergeEqClass(EquivalenceClass& eqClass, const DataSet& data, const Config& config) {
  int n = eqClass.noOfTuple;
  int q = config.noOfAttr - 1;
  std::vector<int> attrs(q);
  for (int a = 0; a < q; ++a) attrs[a] = a;
  std::vector<Key> keys = createListFromEquivalenceClass(data, eqClass, q, attrs.data());
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  // The sort must move keys together with order, because the loop below compares neighbouring keys
  // and reaches the tuples through order.
  quicksort_i(order, keys);

  std::vector<std::unique_ptr<EquivalenceTuple>> merged;
  int start = 0;
  for (int i = 1; i <= n; ++i) {
    if (i < n && keys[i] == keys[i - 1]) continue;
    EquivalenceTuple& first = *eqClass.tuples[order[start]];
    if (i - start == 1) {
      // A run of one: the tuple itself, as a fresh record.
      merged.push_back(std::move(eqClass.tuples[order[start]]));
    } else {
      auto m = std::make_unique<EquivalenceTuple>();
      m->id = first.id;
      m->values.assign(first.values.begin(),
                       first.values.begin() + std::min<size_t>(config.noOfAttr, first.values.size()));
      size_t total = 0;
      for (int r = start; r < i; ++r) total += eqClass.tuples[order[r]]->members.size();
      m->members.reserve(total);
      m->sens.reserve(total);
      for (int r = start; r < i; ++r) {
        EquivalenceTuple& t = *eqClass.tuples[order[r]];
        // Takes no more members than the tuple counts: noOfMember 2 with 3 stored indices takes
        // the first 2. The max with 0 stops a negative count from turning into a huge size_t.
        size_t take = std::min<size_t>(std::max(t.noOfMember, 0), t.members.size());
        m->members.insert(m->members.end(), t.members.begin(), t.members.begin() + take);
        m->sens.insert(m->sens.end(), t.sens.begin(), t.sens.begin() + take);
        m->noOfMember += t.noOfMember;
        m->noOfSen += t.noOfSen;
      }
      merged.push_back(std::move(m));
    }
    start = i;
  }
  // Destroys the tuples that were folded into a new record, so pointers to them end here. A tuple
  // that stood alone was moved across and keeps its address.
  eqClass.tuples = std::move(merged);
  eqClass.noOfTuple = static_cast<int>(eqClass.tuples.size());
}
