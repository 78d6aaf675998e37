// alphak._alphak: the compiled part of the Python package. The Python layer checks the
// arguments and builds DataFrames; this module codes columns, runs drivers with the GIL
// released, and hands back the published cells as object arrays whose cells share one string
// per label.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "columns.h"
#include "engine.h"
#include "hierarchyBuilder.h"
#include "output.h"
#include "runRecord.h"
#include "safeWrite.h"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------------------------
// Stopping a run: the drivers call the checkpoint at every step. On the thread that started the
// run it looks for a pending signal (Ctrl-C) at most every check interval, with the GIL taken
// for that moment only; once one is found, every thread of the run stops at its next step.

std::atomic<bool> g_stop{false};
// Counts the checkpoint calls of all threads together; runReleased sets it back to 0 when a run
// begins.
std::atomic<long long> g_steps{0};
std::atomic<bool> g_running{false};
// Written before engine_run is called, so that checkpoint can tell the run thread from the others.
std::thread::id g_runThread;
// The least time between two signal checks; zero makes the run thread check at every step.
std::chrono::steady_clock::duration g_interval = std::chrono::milliseconds(50);
// Needs no lock: checkpoint sends the other threads away before it reads or moves this time.
std::chrono::steady_clock::time_point g_nextCheck;

// For the tests: the run thread waits at its first step from a given one until resumed, without
// the GIL.
std::mutex g_pauseMutex;
std::condition_variable g_pauseChanged;
// -1 means that no pause is wanted; checkpoint puts it back after a pause, so one request pauses
// the run once.
std::atomic<long long> g_pauseAt{-1};
// Both flags are read and written under g_pauseMutex alone.
bool g_paused = false, g_resumed = false;

// Leaves a run by throwing EngineInterrupted, which runReleased catches. Other threads pay only
// for a counter and a flag; the pause and the signal check belong to the run thread.
void checkpoint() {
  const long long step = g_steps.fetch_add(1, std::memory_order_relaxed) + 1;
  // Tested before the thread is looked at, because this is how the threads that never check
  // signals learn that they must stop.
  if (g_stop.load(std::memory_order_relaxed)) throw EngineInterrupted();
  // Python handles signals on its main thread only, so a check on a worker thread would find
  // nothing.
  if (std::this_thread::get_id() != g_runThread) return;
  // The comparison is >= because all threads share the counter: with a pause asked at step 5, a
  // worker may take step 5 and the run thread then waits at step 6.
  if (g_pauseAt >= 0 && step >= g_pauseAt) {
    std::unique_lock<std::mutex> lock(g_pauseMutex);
    g_paused = true;
    g_pauseChanged.notify_all();
    // The predicate covers a resume that came before the wait as well as a spurious wake-up. After
    // 60 seconds the run goes on without a resume, so a failed test cannot hang it.
    g_pauseChanged.wait_for(lock, std::chrono::seconds(60), [] { return g_resumed; });
    g_paused = false;
    g_pauseAt = -1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < g_nextCheck) return;
  // Moved on before the GIL is asked for, so time spent waiting for the GIL counts towards the
  // interval: after a check at 0 ms with the default interval, the next falls on the first step at
  // or after 50 ms.
  g_nextCheck = now + g_interval;
  py::gil_scoped_acquire gil;
  // A nonzero result means that a Python signal handler raised. The exception stays set on this
  // thread, where runReleased finds it once the run has unwound.
  if (PyErr_CheckSignals() != 0) {
    g_stop = true;
    throw EngineInterrupted();
  }
}

// Runs the engine on the calling thread and must be entered with the GIL held. An interruption
// becomes a Python exception; any other exception passes through unchanged after g_running is
// cleared.
std::unique_ptr<EngineRun> runReleased(std::shared_ptr<const EngineInput> input,
                                       const EngineOptions& options) {
  std::unique_ptr<EngineRun> run;
  // The interruption is only noted inside the block, since the Python error state may not be
  // touched until the GIL is back at the block's end.
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    // An interrupted run leaves this flag true; without the reset the next run would stop at its
    // first step.
    g_stop = false;
    g_steps = 0;
    g_runThread = std::this_thread::get_id();
    // Due at once, so the run thread's first step already looks for a signal.
    g_nextCheck = std::chrono::steady_clock::now();
    g_running = true;
    try {
      run = engine_run(std::move(input), options, checkpoint);
    } catch (const EngineInterrupted&) {
      interrupted = true;
    } catch (...) {
      // The rethrow skips the reset after the handlers, so the flag is cleared here too.
      g_running = false;
      throw;
    }
    g_running = false;
  }
  if (interrupted) {
    // An exception raised by the caller's own signal handler is kept; KeyboardInterrupt is set
    // only when none is pending.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  return run;
}

// ---------------------------------------------------------------------------------------------
// Published cells as object arrays.

// One string object per (level, code) of an attribute, made on first use.
class LabelObjects {
 public:
  // Lays the labels of all levels end to end in one vector: levels of 5, 2 and 1 labels get the
  // offsets 0, 5 and 7 and share 8 slots.
  LabelObjects(const ImportHierarchy& h) : h_(h) {
    size_t total = 0;
    for (const ImportLevel& level : h.levels) {
      offset_.push_back(total);
      total += level.labels.size();
    }
    objects_.resize(total);
  }
  // Returns a borrowed reference, good only while this LabelObjects lives; a caller that keeps it
  // longer must take its own. With the offsets 0, 5 and 7, level 1 and code 1 lead to slot 6.
  PyObject* get(int level, int code) {
    // Both indexes are checked first, because the vector accesses below do no checking of their
    // own.
    if (level < 0 || level >= static_cast<int>(h_.levels.size()) || code < 0 ||
        code >= static_cast<int>(h_.levels[level].labels.size()))
      throw AlphakError(formatMessage("Internal fault: no label for level %d, code %d\n", level, code));
    py::object& o = objects_[offset_[level] + code];
    if (!o) o = py::str(h_.levels[level].labels[code]);
    return o.ptr();
  }

 private:
  // Held by reference, so the hierarchy must outlive this object.
  const ImportHierarchy& h_;
  std::vector<size_t> offset_;
  std::vector<py::object> objects_;
};

// Returns an object array of one object per record: the object of the tuple that holds it.
py::array perRecord(const std::vector<int>& holder, const std::vector<PyObject*>& ofTuple) {
  // numpy.empty fills an object array with None, which each cell then replaces.
  py::array out = py::module_::import("numpy").attr("empty")(holder.size(), "object");
  // The cells are raw object pointers from here on, so the reference counts are kept by hand.
  PyObject** cells = static_cast<PyObject**>(out.mutable_data());
  for (size_t r = 0; r < holder.size(); ++r) {
    // With holder {1, 0, 1} and the tuple objects A and B, the records get B, A, B.
    PyObject* o = ofTuple[holder[r]];
    // The array owns one reference per cell, which keeps the shared strings alive after the
    // caller's borrowed pointers are gone.
    Py_INCREF(o);
    Py_XDECREF(cells[r]);
    cells[r] = o;
  }
  return out;
}

// Per quasi-identifier, the published label of every record.
py::list labelColumns(const EngineRun& run) {
  // Gives the tuple index of each record; one lookup serves all columns, since a tuple carries the
  // values of every attribute.
  const std::vector<int> holder = engine_holders(run);
  const EquivalenceClass& c = run.finalEqClass;
  py::list columns;
  for (size_t a = 0; a < run.input->request.hierarchies.size(); ++a) {
    // Lives for one attribute only: the pointers in ofTuple are borrowed from it, so perRecord
    // must take its references before this iteration ends.
    LabelObjects labels(run.input->request.hierarchies[a]);
    std::vector<PyObject*> ofTuple(c.noOfTuple);
    for (int t = 0; t < c.noOfTuple; ++t)
      ofTuple[t] = labels.get(c[t].values[a].genLevel, c[t].values[a].value);
    columns.append(perRecord(holder, ofTuple));
  }
  return columns;
}

// Per quasi-identifier, every record's cell as output.txt writes it ("V:L").
py::list cellColumns(const EngineRun& run) {
  const std::vector<int> holder = engine_holders(run);
  const EquivalenceClass& c = run.finalEqClass;
  py::list columns;
  for (size_t a = 0; a < run.input->request.hierarchies.size(); ++a) {
    // Owns one string per distinct (value, level) pair until perRecord has taken its own
    // references. Tuples with equal cells therefore share one object.
    std::map<std::pair<int, int>, py::object> made;
    std::vector<PyObject*> ofTuple(c.noOfTuple);
    for (int t = 0; t < c.noOfTuple; ++t) {
      const AttrValue& v = c[t].values[a];
      py::object& o = made[{v.value, v.genLevel}];
      // Value 3 at level 1 becomes "3:1".
      if (!o) o = py::str(std::to_string(v.value) + ":" + std::to_string(v.genLevel));
      ofTuple[t] = o.ptr();
    }
    columns.append(perRecord(holder, ofTuple));
  }
  return columns;
}

// Serves both a run's stats and checkDict, so the two carry the same keys.
py::dict statsDict(const PublishedStats& s) {
  py::dict d;
  d["records"] = s.records;
  d["groups"] = s.groups;
  d["smallest_group"] = s.smallestGroup;
  d["c_avg"] = s.cAvg;
  d["discernibility"] = s.discernibility;
  d["suppressed"] = s.suppressed;
  d["distortion"] = s.distortion;
  d["largest_sensitive"] = py::make_tuple(s.shareSensitive, s.shareRecords);
  d["bound"] = alpha_ruleName(s.rule);
  d["breaching_groups"] = s.breachingGroups;
  d["breaching_records"] = s.breachingRecords;
  return d;
}

// Turns each group into a tuple of its cells, record count, sensitive count and first record, in
// the order given; a cell is a (value, level) pair.
py::list groupList(const std::vector<PublishedGroup>& groups) {
  py::list out;
  for (const PublishedGroup& g : groups) {
    py::list cells;
    for (const AttrValue& v : g.cells) cells.append(py::make_tuple(v.value, v.genLevel));
    out.append(py::make_tuple(cells, g.records, g.sensitive, g.firstRecord));
  }
  return out;
}

// Builds Python objects, so check_labelled calls it only after its GIL-free block has ended.
py::dict checkDict(const CheckResult& r) {
  py::dict d;
  d["records"] = r.records;
  d["breaches"] = r.breaches;
  d["first_breaches"] = r.firstBreaches;
  d["stats"] = statsDict(r.stats);
  d["bound"] = alpha_ruleName(r.rule);
  d["report"] = check_formatReport(r);
  return d;
}

// Numbers rows that come from memory from 1 upwards, so they can go through import_codeHierarchy
// just as rows parsed from a file do.
std::vector<CsvRow> csvRows(const std::vector<std::vector<std::string>>& rows) {
  std::vector<CsvRow> csv(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) csv[i] = {static_cast<int>(i) + 1, rows[i]};
  return csv;
}

// Keeps the order of the list, so index a names the same attribute here as in the columns and
// hierarchies. A column that is not a tuple makes the cast throw.
std::vector<CodedColumn> factorizeAll(const py::list& columns, bool emptyIsValue) {
  std::vector<CodedColumn> out;
  for (const py::handle& c : columns) out.push_back(factorizeColumn(c.cast<py::tuple>(), emptyIsValue));
  return out;
}

}  // namespace

// Hierarchies or builder recipes go into prepare, whose Input is then passed to run or
// check_labelled. A finished Run gives its results as dicts, lists and arrays, or writes them to a
// directory.
PYBIND11_MODULE(_alphak, m) {
  m.doc() = "The compiled engine of the alphak package.";
  // Static because the translator below, which captures nothing, uses it long after this function
  // has returned. Deriving from ValueError lets callers catch either type.
  static py::exception<AlphakError> inputError(m, "InputError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // Rethrown so that its type can be matched; anything but an AlphakError leaves the lambda
      // and goes on to the next translator.
      if (p) std::rethrow_exception(p);
    } catch (const AlphakError& e) {
      // The message texts end with a newline for the terminal, which a Python exception should not
      // show.
      std::string message = e.what();
      while (!message.empty() && message.back() == '\n') message.pop_back();
      inputError(message.c_str());
    }
  });

  // Held by shared_ptr because prepare casts its list items to that type.
  py::class_<ImportHierarchy, std::shared_ptr<ImportHierarchy>>(m, "Hierarchy")
      .def_static(
          "from_file",
          [](const std::string& column, const std::string& path, const std::string& delimiter,
             bool emptyAllowed) {
            // Counts bytes and comes first, as delimiter[0] below relies on there being exactly
            // one.
            if (delimiter.size() != 1) throw py::value_error("delimiter: give one character");
            std::string text;
            if (!readWholeFile(path, text))
              throw AlphakError(formatMessage("File %s does not exist!\n", path.c_str()));
            return std::make_shared<ImportHierarchy>(import_codeHierarchy(
                column, path, csv_parseRows(path, text, delimiter[0]), emptyAllowed));
          },
          py::arg("column"), py::arg("path"), py::arg("delimiter"), py::arg("empty_allowed"))
      .def_static(
          "from_rows",
          [](const std::string& column, const std::string& name,
             const std::vector<std::vector<std::string>>& rows, bool emptyAllowed) {
            return std::make_shared<ImportHierarchy>(
                import_codeHierarchy(column, name, csvRows(rows), emptyAllowed));
          },
          py::arg("column"), py::arg("name"), py::arg("rows"), py::arg("empty_allowed"))
      .def_static(
          "build_rows",
          [](const std::string& dataName, const std::string& column, const std::string& recipe,
             const py::tuple& values, const std::vector<std::string>& missing) {
            // An empty string among the missing markers makes an empty cell a value like the
            // others: ["", "?"] gives true, ["?"] gives false.
            const bool emptyIsValue =
                std::find(missing.begin(), missing.end(), std::string()) != missing.end();
            const CodedColumn c = factorizeColumn(values, emptyIsValue);
            // Negative when there is no empty cell to report; otherwise it is the row the message
            // names, and no hierarchy is built.
            if (c.firstEmpty >= 0)
              throw AlphakError(formatMessage(
                  "%s: row %lld, column %s: the cell is empty; every quasi-identifier needs a "
                  "value (give missing=[\"\"] if an empty cell marks a missing value)\n",
                  dataName.c_str(), c.firstEmpty, column.c_str()));
            if (!hierarchy_isBuilder(recipe)) throw py::value_error("not a builder: " + recipe);
            return hierarchy_build(dataName, column,
                                   hierarchy_parseRecipe("hierarchies:", column, recipe), c.values,
                                   missing);
          },
          py::arg("data_name"), py::arg("column"), py::arg("recipe"), py::arg("values"),
          py::arg("missing"))
      .def_static(
          "check_builder",
          [](const std::string& column, const std::string& recipe) {
            if (!hierarchy_isBuilder(recipe)) throw py::value_error("not a builder: " + recipe);
            // Called for its errors alone: the parsed recipe is dropped, and a bad one shows as an
            // exception before any data is needed.
            hierarchy_parseRecipe("hierarchies:", column, recipe);
          },
          py::arg("column"), py::arg("recipe"))
      .def_property_readonly("levels", [](const ImportHierarchy& h) {
        // Python receives a copy, so changing the lists does not change the hierarchy.
        std::vector<std::vector<std::string>> levels;
        for (const ImportLevel& l : h.levels) levels.push_back(l.labels);
        return levels;
      })
      .def_property_readonly("parents", [](const ImportHierarchy& h) { return h.parent; });

  // Has no constructor in Python; prepare makes the objects. The shared_ptr lets run hand the same
  // input to the engine without copying it.
  py::class_<EngineInput, std::shared_ptr<EngineInput>>(m, "Input")
      .def_property_readonly("records", [](const EngineInput& in) { return in.data.noOfRecord; })
      .def_property_readonly("sensitive_records",
                             [](const EngineInput& in) { return in.noOfSensitive; })
      .def_property_readonly("repeated_labels",
                             [](const EngineInput& in) {
                               return import_repeatedLabelsLine(in.repeatedLabels);
                             })
      .def("label", [](const EngineInput& in, int attr, int level, int code) {
        // at() refuses a bad index, which Python sees as an IndexError. A negative one is refused
        // too and does not count from the end.
        const auto& h = in.request.hierarchies.at(attr);
        return h.levels.at(level).labels.at(code);
      });

  // Gathers the request in columns order, with one coded column and one hierarchy per
  // quasi-identifier, and has engine_prepare turn it into an Input.
  m.def(
      "prepare",
      [](const std::string& dataName, const std::vector<std::string>& columns,
         const py::list& hierarchies, const std::vector<std::string>& hierarchyNames,
         const py::list& qiColumns, const std::string& sensitiveColumn, const py::tuple& sensitive,
         const std::vector<std::string>& marked, int k, const std::string& alpha,
         const std::vector<std::string>& missing) {
        EngineRequest s;
        s.dataName = dataName;
        s.columns = columns;
        s.hierarchyNames = hierarchyNames;
        const bool emptyIsValue =
            std::find(missing.begin(), missing.end(), std::string()) != missing.end();
        // Must come before the hierarchies, since a builder works from the coded column's distinct
        // values and its firstEmpty.
        s.qi = factorizeAll(qiColumns, emptyIsValue);
        // A builder (given by its recipe) makes the hierarchy from the column's distinct values,
        // after the empty cells are known to be allowed, as import builds it.
        for (size_t a = 0; a < columns.size(); ++a)
          if (py::isinstance<py::str>(hierarchies[a]) && s.qi[a].firstEmpty < 0) {
            const std::string text = hierarchies[a].cast<std::string>();
            const HierarchyRecipe recipe = hierarchy_parseRecipe("hierarchies:", columns[a], text);
            // The recipe text stands where from_file passes the path, and the built rows take the
            // same import step as rows from a file.
            s.hierarchies.push_back(import_codeHierarchy(
                columns[a], text,
                csvRows(hierarchy_build(dataName, columns[a], recipe, s.qi[a].values, missing)),
                emptyIsValue));
          } else if (py::isinstance<py::str>(hierarchies[a])) {
            // Keeps the hierarchies in step with the columns; skipping the entry would shift every
            // later attribute.
            s.hierarchies.emplace_back();  // the empty cell is reported before any use
          } else {
            // Copied into the request, so one Hierarchy object can serve several inputs.
            s.hierarchies.push_back(*hierarchies[a].cast<std::shared_ptr<ImportHierarchy>>());
          }
        s.sensitiveColumn = sensitiveColumn;
        // Empty cells are accepted as values in this column whatever the missing markers say.
        s.sensitive = factorizeColumn(sensitive, true);
        s.marked = marked;
        s.missing = missing;
        s.k = k;
        s.alpha = alpha;
        // The class is bound with a non-const holder, so the const is cast away here; the bindings
        // of Input itself still take it as const.
        return std::const_pointer_cast<EngineInput>(engine_prepare(std::move(s)));
      },
      py::arg("data_name"), py::arg("columns"), py::arg("hierarchies"),
      py::arg("hierarchy_names"), py::arg("qi_columns"), py::arg("sensitive_column"),
      py::arg("sensitive"), py::arg("marked"), py::arg("k"), py::arg("alpha"),
      py::arg("missing"));

  m.def("drivers", &engine_drivers);
  // Returns None when the token is an alpha in (0, 1], else why it is not.
  m.def("alpha_fault", [](const std::string& token) -> std::optional<std::string> {
    Alpha a;
    std::string why;
    // The parser may fail without giving a reason, and then the general text stands in.
    if (!alpha_parse(token, a, &why)) return why.empty() ? "not a decimal number" : why;
    if (!alpha_inRange(a)) return std::string("it must lie in (0, 1]");
    return std::nullopt;
  });

  py::class_<EngineRun>(m, "Run")
      .def_readonly("distortion", &EngineRun::distortion)
      .def_readonly("sen_distortion", &EngineRun::senDistortion)
      .def_readonly("repaired", &EngineRun::repaired)
      .def_readonly("log", &EngineRun::log)
      .def_readonly("notes", &EngineRun::notes)
      .def_readonly("debug_log", &EngineRun::debugLog)
      .def_readonly("user_seconds", &EngineRun::userSeconds)
      .def_readonly("system_seconds", &EngineRun::systemSeconds)
      .def_property_readonly("repair",
                             [](const EngineRun& r) {
                               py::dict d;
                               d["groups"] = r.repair.groups;
                               d["breaching_groups"] = r.repair.breachingGroups;
                               d["records"] = r.repair.records;
                               d["breaching_records"] = r.repair.breachingRecords;
                               d["merges"] = r.repair.merges;
                               d["repaired"] = r.repair.repaired;
                               // The run's own distortion is the one before the repair, and the
                               // repair record holds the one after.
                               d["distortion_before"] = r.distortion;
                               d["distortion_after"] = r.repair.distortion;
                               return d;
                             })
      .def_property_readonly("stats", [](const EngineRun& r) { return statsDict(r.stats); })
      .def_property_readonly("check",
                             [](const EngineRun& r) {
                               py::dict d;
                               d["records"] = r.check.records;
                               d["groups"] = r.check.groups;
                               d["breaching_groups"] = r.check.breachingGroups;
                               d["breaching_records"] = r.check.breachingRecords;
                               d["sensitive"] = r.check.sensitive;
                               d["table_impossible"] = r.check.tableImpossible;
                               d["small_groups"] = r.check.smallGroups;
                               d["over_bound_groups"] = r.check.overBoundGroups;
                               d["above_alpha_groups"] = r.check.aboveAlphaGroups;
                               d["bound"] = alpha_ruleName(r.rule);
                               return d;
                             })
      .def_property_readonly("breaches", [](const EngineRun& r) { return groupList(r.breaching); })
      .def("verify",
           [](const EngineRun& r, bool strictAlpha) {
             const EngineInput& in = *r.input;
             // The table is formatted as text and checked from that, not from the counts the run
             // already holds. This step and the check read C++ data only.
             std::string text = formatGeneralizedTable(in.data, r.finalEqClass);
             // Held until the lambda returns, so the GIL is back before the count becomes a Python
             // object.
             py::gil_scoped_release release;
             return check_table(in.config, in.data, in.table, in.config.outputFile, text,
                                strictAlpha ? AlphaRule::kFloor : AlphaRule::kCeiling, in.release)
                 .breaches;
           })
      .def("label_columns", &labelColumns)
      .def("cell_columns", &cellColumns)
      .def("sensitive_codes",
           [](const EngineRun& r) {
             const DataSet& d = r.input->data;
             py::array_t<int8_t> out(d.noOfRecord);
             int8_t* p = out.mutable_data();
             // Reads the last attribute of each record: with 4 attributes, that is index 3.
             for (int i = 0; i < d.noOfRecord; ++i)
               p[i] = static_cast<int8_t>(d.value(i, d.noOfAttr - 1));
             return out;
           })
      .def(
          "write",
          [](const EngineRun& r, const std::string& dir, bool force) {
            namespace fs = std::filesystem;
            // Works in the order check, create, write: every target is judged before the directory
            // is made, so a refusal leaves the disk as it was.
            std::vector<std::pair<std::string, std::string>> files = engine_directoryFiles(r);
            std::vector<std::string> present;
            for (auto& [name, text] : files) {
              std::error_code e;
              // exists() follows links and says no for one whose target is gone, so links are
              // asked about separately. The error_code overloads keep the test from throwing.
              if (fs::exists(fs::path(dir) / name, e) || fs::is_symlink(fs::path(dir) / name, e))
                present.push_back(name);
              // The entry's name becomes its full path from here on, while present keeps the bare
              // names for the message.
              name = (fs::path(dir) / name).string();
            }
            if (!present.empty() && !force) {
              std::string names;
              for (size_t i = 0; i < present.size(); ++i) names += (i ? ", " : "") + present[i];
              throw AlphakError(formatMessage(
                  "%s: already holds %s; give force=True to write over %s, or choose another "
                  "directory\n",
                  dir.c_str(), names.c_str(), present.size() == 1 ? "it" : "them"));
            }
            // As the tool does, force replaces only files that alphak wrote and that are
            // unchanged since: import's files as its record names them, the tables as the run
            // record names them; the records must read as records, and no file may be a link.
            const std::string importRecord = (fs::path(dir) / kImportRecord).string();
            const std::string runRecord =
                (fs::path(dir) / runRecord_name(r.input->config.outputFile)).string();
            for (const auto& [path, text] : files) {
              const std::string name = fs::path(path).filename().string();
              std::string fault;
              std::error_code e;
              // symlink_status looks at the link itself, so even a dangling link counts as being
              // there.
              const bool there = fs::exists(fs::symlink_status(path, e));
              // These three files cannot be looked up in a record: two are the records themselves,
              // and debug.txt is tested only as a target.
              if (path == importRecord || path == runRecord || name == "debug.txt") {
                if (there && !safeWrite_targetFault(path).empty())
                  fault = path + " " + safeWrite_targetFault(path);
                RunRecord record;
                if (fault.empty() && there && name != "debug.txt") {
                  bool read = false;
                  try {
                    // A record that throws while being read counts the same as one that returns
                    // false: read stays false and the file is refused.
                    read = runRecord_read(path, &record);
                  } catch (const AlphakError&) {
                  }
                  if (!read) fault = path + " is not a record that alphak wrote";
                }
              } else {
                // Picks the record that should name the file: the run record for the two tables,
                // the import record for the rest.
                const bool table = name == r.input->config.outputFile ||
                                   name == labelledTableName(r.input->config.outputFile);
                fault = output_notOurs(table ? runRecord : importRecord, path, name);
              }
              if (!fault.empty())
                throw AlphakError(fault +
                                  "; write(force=True) replaces only the files alphak wrote there: "
                                  "remove it, or choose another directory\n");
            }
            std::error_code ec;
            // Makes missing parents too, and a directory that already exists is no error.
            fs::create_directories(dir, ec);
            if (ec || !fs::is_directory(dir))
              throw AlphakError(formatMessage("%s: cannot create the working directory (%s)\n",
                                              dir.c_str(),
                                              ec ? ec.message().c_str() : "not a directory"));
            writeTables(files);
            std::vector<std::string> written;
            for (const auto& f : files) written.push_back(f.first);
            return written;
          },
          py::arg("dir"), py::arg("force"));

  m.def(
      "run",
      [](std::shared_ptr<EngineInput> input, const std::string& algorithm, bool repair,
         bool strictAlpha, long long seed, int threads, bool quiet) {
        EngineOptions o;
        o.quiet = quiet;
        o.algorithm = algorithm;
        o.repair = repair;
        o.strictAlpha = strictAlpha;
        o.seed = seed;
        o.threads = threads;
        // The finished run passes to Python, which owns it from then on.
        return runReleased(input, o);
      },
      py::arg("input"), py::arg("algorithm"), py::arg("repair"), py::arg("strict_alpha"),
      py::arg("seed"), py::arg("threads"), py::arg("quiet") = true);

  m.def(
      "check_labelled",
      [](std::shared_ptr<EngineInput> input, const py::list& cells, const py::tuple& sensitive,
         bool strictAlpha) {
        // All coding reads Python tuples, so it must be done before the GIL is released below.
        // Empty cells do not count as values in the checked columns, but they do in the sensitive
        // one.
        std::vector<CodedColumn> coded = factorizeAll(cells, false);
        CodedColumn sens = factorizeColumn(sensitive, true);
        // Declared outside the block so that the result outlasts it and can be converted with the
        // GIL held.
        CheckResult r;
        {
          py::gil_scoped_release release;
          r = engine_checkLabelled(*input, coded, sens,
                                   strictAlpha ? AlphaRule::kFloor : AlphaRule::kCeiling);
        }
        return checkDict(r);
      },
      py::arg("input"), py::arg("cells"), py::arg("sensitive"), py::arg("strict_alpha"));

  // For the tests of stopping a run and of the GIL: steps taken, the check interval, a pause.
  m.def("_steps", [] { return g_steps.load(); });
  m.def("_running", [] { return g_running.load(); });
  m.def("_set_check_interval", [](double seconds) {
    // Takes effect when checkpoint next sets its check time; a check already scheduled keeps its
    // old time.
    g_interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
  });
  m.def("_pause_at", [](long long step) {
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    // Starting a run does not clear this, so the pause can be set beforehand. Both flags are reset
    // with it, or an earlier resume would end the new pause at once.
    g_pauseAt = step;
    g_paused = false;
    g_resumed = false;
  });
  m.def("_paused", [] {
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    return g_paused;
  });
  m.def("_resume", [] {
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    // Stays true until the next _pause_at, so a resume sent before the run thread begins to wait
    // is not lost.
    g_resumed = true;
    g_pauseChanged.notify_all();
  });
}
