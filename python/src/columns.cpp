/*
 * Turns a pandas column into one small integer per row, plus the distinct texts and the row where
 * each first occurs. factorizeColumn picks the path by kind and passes the values through
 * contiguous1d, so that the loops can walk a plain pointer. Object and int columns put a quick
 * lookup in front of an Interner, which appends the new values; a category column codes its
 * categories by a recursive call and renumbers them by first use. An empty cell becomes -1, or the
 * value "" when emptyIsValue is set.
 */
#include "columns.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace {

// Distinct values by text, numbered in order of first appearance.
struct Interner {
  Factorized& out;
  std::unordered_map<std::string, int> ids;

  int intern(std::string&& text, long long row) {
    // The new id is the current length of out.values, so values and firstRow must grow together.
    // The text may be moved from even when the value is already known, so callers must not rely on
    // it afterwards.
    auto [it, added] = ids.emplace(std::move(text), static_cast<int>(out.values.size()));
    if (added) {
      out.values.push_back(it->first);
      out.firstRow.push_back(row);
    }
    return it->second;
  }
};

// Cell objects already coded, by address: a column read by pandas shares one object among the
// cells of one value, so that most cells are found here without reading their text.
class AddressTable {
 public:
  // Differs from -1, which is a stored result that marks an empty cell.
  static constexpr int kAbsent = -2;
  int find(PyObject* key) const {
    if (slots_.empty()) return kAbsent;
    // Linear probing ends because insert keeps at least half the slots free, so a null key is
    // reached.
    for (size_t at = hash(key) & mask_;; at = (at + 1) & mask_) {
      if (slots_[at].key == key) return slots_[at].id;
      if (slots_[at].key == nullptr) return kAbsent;
    }
  }
  void insert(PyObject* key, int id) {
    // Grows before the table is more than half full: with 1024 slots the 513th key gives 2 * 513 =
    // 1026, and the size becomes 2048. The key must be absent, since no duplicate is looked for.
    if (2 * (used_ + 1) > slots_.size()) grow();
    size_t at = hash(key) & mask_;
    while (slots_[at].key != nullptr) at = (at + 1) & mask_;
    slots_[at] = {key, id};
    ++used_;
  }

 private:
  struct Slot {
    PyObject* key = nullptr;
    int id = 0;
  };
  static size_t hash(PyObject* key) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) >> 4) * 0x9e3779b97f4a7c15ull >> 20);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    // insert counts the keys again as they are put back; the doubled size keeps it from calling
    // grow here.
    used_ = 0;
    for (const Slot& s : old)
      if (s.key) insert(s.key, s.id);
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0, used_ = 0;
};

// Returns the text of one cell object, or false for an empty cell (None, NaN, "").
bool cellText(PyObject* o, std::string& text) {
  text.clear();
  if (o == Py_None) return false;
  if (PyFloat_Check(o) && std::isnan(PyFloat_AS_DOUBLE(o))) return false;
  if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    // The buffer belongs to the str object, so the text is copied; the length keeps embedded zero
    // characters.
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw py::error_already_set();
    text.assign(s, static_cast<size_t>(n));
  } else {
    text = py::str(py::handle(o)).cast<std::string>();
  }
  return !text.empty();
}

py::array contiguous1d(const py::object& values, const char* what) {
  py::array a = py::array::ensure(values);
  if (!a || a.ndim() != 1) throw py::value_error(std::string("a column must be one-dimensional ") + what);
  // A view such as one column of a two-dimensional block steps over more than one item, so it is
  // copied into adjacent cells.
  if (a.strides(0) != a.itemsize()) a = py::array::ensure(values, py::array::c_style);
  return a;
}

void factorizeObjects(const py::array& a, bool emptyIsValue, Factorized& f) {
  if (a.dtype().kind() != 'O') throw py::value_error("an object column must hold objects");
  const size_t n = static_cast<size_t>(a.shape(0));
  PyObject* const* cells = static_cast<PyObject* const*>(a.data());
  Interner interner{f, {}};
  AddressTable seen;
  std::string text;
  f.ids.resize(n);
  for (size_t i = 0; i < n; ++i) {
    PyObject* o = cells[i];
    int id = seen.find(o);
    if (id == AddressTable::kAbsent) {
      // cellText must run first, as it leaves the text cleared for an empty cell; interning that
      // gives None, NaN and "" one shared number.
      if (cellText(o, text) || emptyIsValue)
        id = interner.intern(std::move(text), static_cast<long long>(i));
      else
        id = -1;
      seen.insert(o, id);
    }
    if (id < 0 && f.firstEmpty < 0) f.firstEmpty = static_cast<long long>(i);
    f.ids[i] = id;
  }
}

void factorizeInts(const py::array& a, Factorized& f) {
  if (a.dtype().kind() != 'i' || a.itemsize() != 8) throw py::value_error("an int column must be int64");
  const size_t n = static_cast<size_t>(a.shape(0));
  const int64_t* v = static_cast<const int64_t*>(a.data());
  Interner interner{f, {}};
  f.ids.resize(n);
  int64_t lo = n ? v[0] : 0, hi = lo;
  for (size_t i = 0; i < n; ++i) lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
  // A narrow range (ages, years, codes) is looked up in a table; a wide one in a hash map.
  const bool dense = n > 0 && static_cast<uint64_t>(hi - lo) < (uint64_t{1} << 22);
  // For 30, 25, 30 the table has 30 - 25 + 1 = 6 entries, and the ids come out as 0, 1, 0.
  std::vector<int> table(dense ? static_cast<size_t>(hi - lo) + 1 : 0, -1);
  std::unordered_map<int64_t, int> map;
  for (size_t i = 0; i < n; ++i) {
    int* slot;
    if (dense) {
      slot = &table[static_cast<size_t>(v[i] - lo)];
    } else {
      auto it = map.emplace(v[i], -1).first;
      slot = &it->second;
    }
    if (*slot < 0) *slot = interner.intern(std::to_string(v[i]), static_cast<long long>(i));
    f.ids[i] = *slot;
  }
}

}  // namespace

Factorized factorizeColumn(const py::tuple& column, bool emptyIsValue) {
  if (column.size() != 3) throw py::value_error("a column is (kind, values, categories)");
  const std::string kind = column[0].cast<std::string>();
  Factorized f;
  if (kind == "object") {
    factorizeObjects(contiguous1d(column[1], "of objects"), emptyIsValue, f);
  } else if (kind == "int") {
    factorizeInts(contiguous1d(column[1], "of int64"), f);
  } else if (kind == "category") {
    // The categories are coded once; each cell takes its category's number.
    Factorized cats = factorizeColumn(column[2].cast<py::tuple>(), emptyIsValue);
    py::array codes = contiguous1d(column[1], "of category codes");
    if (codes.dtype().kind() != 'i' || codes.itemsize() != 8)
      throw py::value_error("category codes must be int64");
    const size_t n = static_cast<size_t>(codes.shape(0));
    const int64_t* c = static_cast<const int64_t*>(codes.data());
    // Category numbers renumbered in order of first appearance in the column.
    std::vector<int> renumber(cats.values.size(), -1);
    f.ids.resize(n);
    int emptyId = -1;
    for (size_t i = 0; i < n; ++i) {
      int id = -1;
      // A negative code, a code past the categories and a category whose own id is -1 count as an
      // empty cell.
      if (c[i] >= 0 && static_cast<size_t>(c[i]) < cats.ids.size() && cats.ids[c[i]] >= 0) {
        int& r = renumber[cats.ids[c[i]]];
        if (r < 0) {
          r = static_cast<int>(f.values.size());
          // With categories x, y, z and codes 2, 0, 2 the values become z, x and the ids 0, 1, 0;
          // y, which no row uses, is left out.
          f.values.push_back(cats.values[cats.ids[c[i]]]);
          f.firstRow.push_back(static_cast<long long>(i));
        }
        id = r;
      } else if (emptyIsValue) {
        if (emptyId < 0) {
          emptyId = static_cast<int>(f.values.size());
          f.values.emplace_back();
          f.firstRow.push_back(static_cast<long long>(i));
        }
        id = emptyId;
      }
      if (id < 0 && f.firstEmpty < 0) f.firstEmpty = static_cast<long long>(i);
      f.ids[i] = id;
    }
  } else {
    throw py::value_error("unknown column kind " + kind);
  }
  return f;
}
