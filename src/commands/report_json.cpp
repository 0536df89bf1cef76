#include "commands/report_json.h"

#include <string>

#include "kit/env.h"
#include "kit/monitor_facts.h"
#include "kit/state.h"
#include "logx/logger.h"

namespace commands {
using kit::Env;
using kit::LoadedState;
using kit::State;

using nlohmann::ordered_json;

ordered_json textOrNull(std::string_view text) {
  return text.empty() ? ordered_json(nullptr) : ordered_json(std::string(text));
}

ordered_json reportHead(const Env& env, const LoadedState& loaded) {
  const State empty;
  const State& s = loaded.error ? empty : loaded.state;
  const bool setUp = !s.Browser.empty();
  ordered_json j = ordered_json::object();
  j["version"] = kReportVersion;
  j["ok"] = false;
  j["kit_version"] = env.Version;
  // Env's stand-in for a build that names no architecture.
  j["arch"] = env.Arch == "unknown" ? ordered_json(nullptr) : textOrNull(env.Arch);
  j["host"] = textOrNull(env.HostName ? env.HostName() : std::string());
  j["time"] = logx::Timestamp(env.Now());
  j["set_up"] = setUp;
  j["state_error"] = loaded.error ? ordered_json(loaded.error->message) : ordered_json(nullptr);
  j["client"] = setUp ? ordered_json(s.ClientName) : ordered_json(nullptr);
  j["lifecycle"] = setUp ? lifecycleJSON(s.Lifecycle) : ordered_json(nullptr);
  const kit::RefreshTimes refresh = kit::refreshTimes(env);
  j["last_successful_refresh"] = textOrNull(refresh.lastOk);
  j["refresh_overdue"] = refresh.overdue;
  const kit::UpdateFound update = kit::updateFound(s, env.Version);
  j["published_version"] = textOrNull(update.version);
  j["update_available"] = update.newer;
  return j;
}

ordered_json lifecycleJSON(const lifecycle::State& l) {
  ordered_json j = ordered_json::object();
  j["state"] = l.Off ? "switched_off" : !l.NotFoundDays.empty() ? "not_found" : "active";
  j["not_found_days"] = l.NotFoundDays.size();
  j["off_since"] = l.Off ? textOrNull(l.OffSince) : ordered_json(nullptr);
  return j;
}

ordered_json findingJSON(const ReportFinding& f) {
  ordered_json j = ordered_json::object();
  j["kind"] = f.kind;
  j["message"] = f.message;
  j["path"] = textOrNull(f.path);
  j["policies"] = f.policies;
  j["value"] = f.value ? reportValue(*f.value) : ordered_json(nullptr);
  return j;
}

ordered_json reportValue(const nlohmann::json& v) {
  return ordered_json::parse(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace commands
