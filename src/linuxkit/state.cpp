#include "linuxkit/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "linuxkit/jsontext.h"
#include "selfupdate/selfupdate.h"

namespace linuxkit {

using nlohmann::ordered_json;

void addUnique(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

void State::addPolicyFile(const std::string& path) { addUnique(PolicyFiles, path); }
void State::addLauncher(const std::string& path) { addUnique(Launchers, path); }
void State::addUnit(const std::string& path) { addUnique(Units, path); }

void State::addCreatedDirs(const std::vector<std::string>& dirs) {
  for (const std::string& d : dirs) addUnique(CreatedDirs, d);
}

std::vector<std::string> State::createdDirsDeepestFirst() const {
  std::vector<std::string> dirs = CreatedDirs;
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return dirs;
}

void State::rememberManifest(const std::string& v) {
  if (HighestManifest.empty()) {
    HighestManifest = v;
    return;
  }
  // It only ever rises; a version that cannot be compared changes nothing.
  if (auto order = selfupdate::Compare(v, HighestManifest); order && *order == 1) HighestManifest = v;
}

namespace {

ordered_json listOrNull(const std::vector<std::string>& list) {
  if (list.empty()) return nullptr;
  return ordered_json(list);
}

// --- decoding ---------------------------------------------------------------

// Member names match the way Go's encoding/json matches them: without
// regard to case, where the long s and the Kelvin sign fold to s and k.
std::string foldKey(std::string_view key) {
  std::string out;
  std::size_t i = 0;
  while (i < key.size()) {
    const base::Rune r = base::DecodeRune(key.substr(i));
    if (r.valid && r.cp == 0x017F) {
      out += 's';
    } else if (r.valid && r.cp == 0x212A) {
      out += 'k';
    } else {
      out += base::ToLowerASCII(key.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

// Each decoder leaves the target alone for null and gives false for a value
// of the wrong type.
bool decodeString(const ordered_json& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool decodeBool(const ordered_json& v, bool& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool decodeInt(const ordered_json& v, std::int64_t& out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<std::int64_t>();
  return true;
}

// null empties the list; a null element becomes an empty text.
bool decodeList(const ordered_json& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<std::string> list;
  for (const ordered_json& e : v) {
    std::string s;
    if (!decodeString(e, s)) return false;
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return true;
}

bool decodeLifecycle(const ordered_json& v, lifecycle::State& out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& [key, value] : v.items()) {
    const std::string k = foldKey(key);
    bool ok = true;
    if (k == "off") {
      ok = decodeBool(value, out.Off);
    } else if (k == "since") {
      ok = decodeString(value, out.OffSince);
    } else if (k == "nf") {
      ok = decodeList(value, out.NotFoundDays);
    }
    if (!ok) return false;
  }
  return true;
}

// Decodes into a zero record (V 0, so that a missing "v" is caught).
bool decodeState(const ordered_json& v, State& s) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& [key, value] : v.items()) {
    const std::string k = foldKey(key);
    bool ok = true;
    if (k == "v") {
      ok = decodeInt(value, s.V);
    } else if (k == "version") {
      ok = decodeString(value, s.Version);
    } else if (k == "browser") {
      ok = decodeString(value, s.Browser);
    } else if (k == "client_name") {
      ok = decodeString(value, s.ClientName);
    } else if (k == "shortcut_name") {
      ok = decodeString(value, s.ShortcutName);
    } else if (k == "policy_files") {
      ok = decodeList(value, s.PolicyFiles);
    } else if (k == "created_dirs") {
      ok = decodeList(value, s.CreatedDirs);
    } else if (k == "launchers") {
      ok = decodeList(value, s.Launchers);
    } else if (k == "units") {
      ok = decodeList(value, s.Units);
    } else if (k == "cron") {
      ok = decodeString(value, s.Cron);
    } else if (k == "lifecycle") {
      ok = decodeLifecycle(value, s.Lifecycle);
    } else if (k == "highest_manifest") {
      ok = decodeString(value, s.HighestManifest);
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string encode(State s) {
  s.V = 1;
  ordered_json j = ordered_json::object();
  j["v"] = s.V;
  j["version"] = s.Version;
  j["browser"] = s.Browser;
  j["client_name"] = s.ClientName;
  j["shortcut_name"] = s.ShortcutName;
  j["policy_files"] = listOrNull(s.PolicyFiles);
  j["created_dirs"] = listOrNull(s.CreatedDirs);
  j["launchers"] = listOrNull(s.Launchers);
  j["units"] = listOrNull(s.Units);
  if (!s.Cron.empty()) j["cron"] = s.Cron;
  ordered_json lc = ordered_json::object();
  if (s.Lifecycle.Off) lc["off"] = true;
  if (!s.Lifecycle.OffSince.empty()) lc["since"] = s.Lifecycle.OffSince;
  if (!s.Lifecycle.NotFoundDays.empty()) lc["nf"] = s.Lifecycle.NotFoundDays;
  j["lifecycle"] = std::move(lc);
  if (!s.HighestManifest.empty()) j["highest_manifest"] = s.HighestManifest;
  return IndentedJSON(j);
}

LoadedState loadState(const Env& env) {
  const std::string file = env.path(kStateFile);
  auto data = readFile(file);
  if (!data) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return {State{}, std::nullopt};
    return {State{}, data.error()};
  }
  const base::Error damaged{std::string(kDamagedState)};
  ordered_json doc;
  try {
    doc = ordered_json::parse(*data);
  } catch (const nlohmann::json::exception&) {
    return {State{}, damaged};
  }
  State s;
  s.V = 0;
  bool ok = false;
  try {
    ok = decodeState(doc, s);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok || s.V != 1) return {State{}, damaged};
  return {std::move(s), std::nullopt};
}

base::Status saveState(const Env& env, const State& s) {
  const std::string data = encode(s);
  const std::string file = env.path(kStateFile);
  if (auto current = readFile(file); current && *current == data) return base::Ok();
  if (auto r = env.ensureStateDir(); !r) return r;
  return writeFileAtomic(file, data, 0644);
}

}  // namespace linuxkit
