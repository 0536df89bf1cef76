#include "kit/state.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/jsonread.h"
#include "base/jsontext.h"
#include "base/sha256.h"
#include "selfupdate/selfupdate.h"

namespace kit {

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

void State::rememberShared(const std::string& path, std::string_view bytes) {
  const auto digest = base::Sha256Hex(bytes);
  if (digest) {
    SharedFiles[path] = *digest;
  } else {
    SharedFiles.erase(path);
  }
}

void State::forgetShared(const std::string& path) {
  std::erase(PolicyFiles, path);
  SharedFiles.erase(path);
}

bool State::holdsLastWrite(const std::string& path, std::string_view bytes) const {
  const auto last = SharedFiles.find(path);
  if (last == SharedFiles.end()) return false;
  const auto digest = base::Sha256Hex(bytes);
  return digest && *digest == last->second;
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

namespace jsonread = base::jsonread;
using jsonread::Field;

constexpr jsonread::Member kLifecycleMembers[] = {
    Field<&lifecycle::State::Off>("off"),
    Field<&lifecycle::State::OffSince>("since"),
    Field<&lifecycle::State::NotFoundDays>("nf"),
};
constexpr jsonread::Member kMembers[] = {
    Field<&State::V>("v"),
    Field<&State::Version>("version"),
    Field<&State::Browser>("browser"),
    Field<&State::ClientName>("client_name"),
    Field<&State::ShortcutName>("shortcut_name"),
    Field<&State::PolicyFiles>("policy_files"),
    Field<&State::CreatedDirs>("created_dirs"),
    Field<&State::Launchers>("launchers"),
    Field<&State::Units>("units"),
    Field<&State::Cron>("cron"),
    Field<&State::Lifecycle>("lifecycle", kLifecycleMembers),
    Field<&State::HighestManifest>("highest_manifest"),
    Field<&State::Program>("program"),
    Field<&State::LauncherName>("launcher_name"),
    Field<&State::SharedFiles>("shared_files"),
    Field<&State::NodeExporterFile>("node_exporter_file"),
    Field<&State::SetupKept>("setup_kept"),
};

// The originals taken over, which the member table cannot hold (an object of
// objects): each entry with a kept path and an octal mode of permission
// bits. False when the member is there but not of that shape.
bool readTakenOver(std::string_view text, State& s) {
  // Most records have none: their text is not parsed a second time.
  if (text.find("\"taken_over\"") == std::string_view::npos) return true;
  const ordered_json doc = ordered_json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("taken_over")) return true;
  const ordered_json& taken = doc.at("taken_over");
  if (taken.is_null()) return true;
  if (!taken.is_object()) return false;
  for (const auto& [path, entry] : taken.items()) {
    if (!entry.is_object() || !entry.contains("kept") || !entry.at("kept").is_string()) return false;
    const auto mode = entry.find("mode");
    if (mode == entry.end() || !mode->is_string()) return false;
    const std::string bits = mode->get<std::string>();
    if (bits.empty() || bits.size() > 4 || bits.find_first_not_of("01234567") != std::string::npos) return false;
    s.TakenOver[path] = {entry.at("kept").get<std::string>(), static_cast<unsigned>(std::stoul(bits, nullptr, 8))};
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
  // Members added after the first release come last and only when set, so
  // that a record without them reads and writes back as it was.
  if (!s.Program.empty()) j["program"] = s.Program;
  if (!s.LauncherName.empty()) j["launcher_name"] = s.LauncherName;
  if (!s.SharedFiles.empty()) j["shared_files"] = s.SharedFiles;
  if (!s.NodeExporterFile.empty()) j["node_exporter_file"] = s.NodeExporterFile;
  if (s.SetupKept && s.Browser.empty()) j["setup_kept"] = true;
  for (const auto& [path, taken] : s.TakenOver)
    j["taken_over"][path] = {{"kept", taken.kept}, {"mode", fmt::format("{:04o}", taken.mode)}};
  return base::IndentedJSON(j);
}

LoadedState loadState(const Env& env) {
  const std::string file = env.path(kStateFile);
  // Read as a file another hand may have put there: a named pipe, a device
  // or a link in its place would hang the command or show another file.
  auto data = base::fs::readUntrusted(file, kMaxStateFile);
  if (!data) {
    const base::fs::Skipped& why = data.error();
    if (why.why == base::fs::Skip::Missing) return {State{}, std::nullopt};
    const std::string message = fmt::format("{} {}", kitFile(kStateFile), why.words());
    if (why.why == base::fs::Skip::Unreadable) return {State{}, base::Error{message}};
    return {State{},
            base::Error{fmt::format("{}, so the saved kit state cannot be used; {} to rebuild it from the kit's files",
                                    message, kRepairHint)},
            why.words()};
  }
  // Read into a zero record (V 0, so that a missing "v" is caught).
  State s;
  s.V = 0;
  if (!jsonread::Read(*data, s, kMembers) || s.V != 1 || !readTakenOver(*data, s))
    return {State{}, base::Error{std::string(kDamagedState)}, "is damaged"};
  if (!s.Browser.empty()) s.SetupKept = false;
  return {std::move(s), std::nullopt};
}

base::Status saveState(const Env& env, const State& s) {
  const std::string data = encode(s);
  const std::string file = env.path(kStateFile);
  if (auto current = base::fs::readUntrusted(file, kMaxStateFile); current && *current == data) return base::Ok();
  if (auto r = env.ensureStateDir(); !r) return r;
  return base::fs::writeFileAtomic(file, data, 0644);
}

}  // namespace kit
