// What the JSON reports of status and verify share, so that a fleet tool
// reads both with one parser: the members they begin with, the lifecycle
// object and the shape of a problem or note. Every member is always there;
// what is absent or not known is null, never a word that stands for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/env.h"
#include "kit/state.h"
#include "lifecycle/lifecycle.h"

namespace commands {

/// The version of the shape of both reports; it changes only when a member
/// is taken away or changes its meaning.
inline constexpr int kReportVersion = 2;

/// A text, or null when it is empty.
nlohmann::ordered_json textOrNull(std::string_view text);

/// The members both reports begin with, in this order: version, ok (false
/// here; the command sets it once it knows), kit_version, arch, host, time
/// (the report's, in UTC), set_up, state_error, client, lifecycle,
/// last_successful_refresh (the start of the last refresh that ended well,
/// from the log), refresh_overdue (none ended well for more than two days),
/// published_version (the highest version the update check accepted) and
/// update_available (it is newer than this kit).
nlohmann::ordered_json reportHead(const kit::Env& env, const kit::LoadedState& loaded);

/// The client's lifecycle: state ("active", "not_found" or
/// "switched_off"), not_found_days and off_since (null unless off).
nlohmann::ordered_json lifecycleJSON(const lifecycle::State& l);

/// A problem or note of either report: kind, message, path (an absolute
/// system path, or null), policies (the policy names it is about, a list
/// that may be empty) and value (the value a file sets, or null).
struct ReportFinding {
  std::string_view kind;
  std::string_view message;
  std::string_view path;
  std::vector<std::string> policies;
  const nlohmann::json* value = nullptr;
};
nlohmann::ordered_json findingJSON(const ReportFinding& f);

/// A value read from a file, in the report's JSON type; text that is not
/// UTF-8 is replaced, so that the report stays valid JSON.
nlohmann::ordered_json reportValue(const nlohmann::json& v);

}  // namespace commands
