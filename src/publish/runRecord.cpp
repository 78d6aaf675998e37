/*
 * Turns a RunRecord into JSON text and back, and compares the files it lists with what is on disk.
 * Entries get their byte count and SHA-256 digest from runRecord_fileOfText or runRecord_fileAt,
 * and runRecord_unchanged later computes the same two figures again. runRecord_format and
 * runRecord_parse must agree on key names, types and the meaning of null, so a change to one needs
 * the matching change in the other. Faults in a record's text surface as AlphakError carrying the
 * name the caller passed.
 */
#include "runRecord.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "config.h"
#include "digest.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Replaces the last extension and nothing more: "a.b.txt" gives "a.b.run.json". Two outputs that
// differ in their last extension alone, such as "out.txt" and "out.csv", share one record name.
std::string runRecord_name(const std::string& tableName) {
  fs::path p(tableName);
  p.replace_extension(".run.json");
  return p.string();
}

RunRecordFile runRecord_fileOfText(const std::string& name, const std::string& role,
                                   const std::string& text) {
  // The digest covers the string as held in memory, so the table must reach the disk byte for
  // byte, without newline translation, to match later.
  return {name, role, static_cast<long long>(text.size()), sha256Hex(text)};
}

RunRecordFile runRecord_fileAt(const std::string& path, const std::string& name,
                               const std::string& role) {
  RunRecordFile f{name, role, 0, ""};
  // One pass over the file yields both figures: the digest is returned and the byte count goes
  // into f.size.
  f.sha256 = sha256File(path, &f.size);
  return f;
}

namespace {

Json filesJson(const std::vector<RunRecordFile>& files) {
  // An explicit array makes an empty list print as [] and not as null, which filesOf would reject.
  Json a = Json::array();
  for (const RunRecordFile& f : files)
    a.push_back({{"name", f.name}, {"role", f.role}, {"bytes", f.size}, {"sha256", f.sha256}});
  return a;
}

// Reads one field, naming it when it is missing or of another type.
template <class T>
T field(const std::string& name, const Json& j, const char* key) {
  // On a value that is not an object, find returns end(), so "options": 3 is reported as lacking
  // its first field.
  auto it = j.find(key);
  if (it == j.end())
    throw AlphakError(formatMessage("%s: the run record has no field \"%s\"\n", name.c_str(), key));
  try {
    // get converts between JSON number kinds, so a distortion written as 2 still loads as a
    // double.
    return it->get<T>();
  } catch (const nlohmann::json::exception&) {
    throw AlphakError(formatMessage("%s: the run record's field \"%s\" has the wrong type\n",
                                    name.c_str(), key));
  }
}

std::vector<RunRecordFile> filesOf(const std::string& name, const Json& j, const char* key) {
  // Reading the field as Json accepts a value of whatever type, which is why the list check
  // follows separately.
  const Json a = field<Json>(name, j, key);
  if (!a.is_array())
    throw AlphakError(formatMessage("%s: the run record's field \"%s\" is not a list\n",
                                    name.c_str(), key));
  std::vector<RunRecordFile> files;
  for (const Json& f : a) {
    // Tested before the fields are read, because field() would otherwise report a missing "name"
    // for an entry that is, say, a plain string.
    if (!f.is_object())
      throw AlphakError(formatMessage("%s: an entry of the run record's \"%s\" is not an object\n",
                                      name.c_str(), key));
    files.push_back({field<std::string>(name, f, "name"), field<std::string>(name, f, "role"),
                     field<long long>(name, f, "bytes"), field<std::string>(name, f, "sha256")});
  }
  return files;
}

}  // namespace

std::string runRecord_format(const RunRecord& r) {
  Json j;
  j["tool"] = "alphak";
  j["version"] = r.version;
  j["driver"] = r.driver;
  // A run without a seed is stored as null, not as an empty string; runRecord_parse turns null
  // back into an empty seed.
  j["options"] = {{"repair", r.repair},
                  {"strict_alpha", r.strictAlpha},
                  {"seed", r.seed.empty() ? Json(nullptr) : Json(r.seed)}};
  j["k"] = r.k;
  j["alpha"] = r.alpha;
  j["bound"] = r.bound;
  j["date"] = r.date;
  j["inputs"] = filesJson(r.inputs);
  j["tables"] = filesJson(r.tables);
  // The null here is the sole trace of "no repair ran": the record has no separate key for
  // r.repaired.
  j["distortion"] = {{"driver", r.distortion},
                     {"after_repair", r.repaired ? Json(r.repairedDistortion) : Json(nullptr)}};
  j["groups"] = r.groups;
  j["check"] = r.check;
  // dump throws the JSON library's own exception, not AlphakError, for a string that is not valid
  // UTF-8, so names and other strings must be UTF-8.
  return j.dump(2) + "\n";
}

RunRecord runRecord_parse(const std::string& name, const std::string& text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw AlphakError(formatMessage("%s: not a run record: the JSON does not parse at byte %zu\n",
                                    name.c_str(), e.byte));
  }
  // The order of the tests matters: contains runs before j["tool"], which on a non-const object
  // would insert a missing key.
  if (!j.is_object() || !j.contains("tool") || j["tool"] != "alphak")
    throw AlphakError(formatMessage("%s: not a run record of alphak\n", name.c_str()));
  RunRecord r;
  r.version = field<std::string>(name, j, "version");
  r.driver = field<std::string>(name, j, "driver");
  const Json options = field<Json>(name, j, "options");
  r.repair = field<bool>(name, options, "repair");
  r.strictAlpha = field<bool>(name, options, "strict_alpha");
  const Json seed = field<Json>(name, options, "seed");
  if (!seed.is_null()) r.seed = field<std::string>(name, options, "seed");
  r.k = field<int>(name, j, "k");
  r.alpha = field<std::string>(name, j, "alpha");
  r.bound = field<std::string>(name, j, "bound");
  r.date = field<std::string>(name, j, "date");
  r.inputs = filesOf(name, j, "inputs");
  r.tables = filesOf(name, j, "tables");
  const Json distortion = field<Json>(name, j, "distortion");
  r.distortion = field<double>(name, distortion, "driver");
  const Json after = field<Json>(name, distortion, "after_repair");
  // Derived from null or not null, then the number is read a second time as a double so that a
  // wrong type is reported by name.
  r.repaired = !after.is_null();
  if (r.repaired) r.repairedDistortion = field<double>(name, distortion, "after_repair");
  r.groups = field<long long>(name, j, "groups");
  r.check = field<std::string>(name, j, "check");
  return r;
}

bool runRecord_read(const std::string& path, RunRecord* out) {
  std::string text;
  // False means the file could not be read. *out is assigned after parsing succeeds, so it keeps
  // its old value on false and on a throw.
  if (!readWholeFile(path, text)) return false;
  *out = runRecord_parse(path, text);
  return true;
}

bool runRecord_unchanged(const RunRecordFile& file, const std::string& path) {
  std::error_code ec;
  // The cheap size test comes first and spares hashing a file of another length. The error code is
  // looked at last, after file_size may have set it.
  if (!fs::is_regular_file(path, ec) || static_cast<long long>(fs::file_size(path, ec)) != file.size ||
      ec)
    return false;
  try {
    long long size = 0;
    // The size is compared again with the count from hashing, since the file can change between
    // the two reads.
    return sha256File(path, &size) == file.sha256 && size == file.size;
  } catch (const AlphakError&) {
    return false;
  }
}

std::vector<std::string> runRecord_changedTables(const RunRecord& record, const std::string& dir) {
  std::vector<std::string> changed;
  for (const RunRecordFile& t : record.tables) {
    // Names are relative to the directory of the run. With dir "pub", "output.txt" is looked up as
    // "pub/output.txt", while an absolute name is used as it stands.
    const bool here = dir.empty() || dir == "." || fs::path(t.name).is_absolute();
    if (!runRecord_unchanged(t, here ? t.name : (fs::path(dir) / t.name).string()))
      changed.push_back(t.name);
  }
  return changed;
}
