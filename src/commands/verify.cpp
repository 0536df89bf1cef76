// The verify command: reads what each browser build reads and says, one
// block per build, whether it will apply the client's settings, then in a
// block of their own whether the kit's own files are as it wrote them. It
// changes nothing; of the kit's files only the setup code is root's alone,
// and an ordinary user is told that only root can check it.

#include "commands/verify.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audit/verdict.h"
#include "audit/verify_kit.h"
#include "base/jsontext.h"
#include "commands/flags.h"
#include "commands/monitoring.h"
#include "commands/report_json.h"
#include "desktop/timer.h"
#include "kit/env.h"
#include "kit/state.h"
#include "reach/reach.h"

namespace commands {
using audit::checkMachine;
using audit::KitFile;
using audit::kitFileStateWord;
using audit::KitFinding;
using audit::KitReport;
using audit::MachineVerdict;
using audit::Unchecked;
using base::IndentedJSON;
using desktop::kTimerUnit;
using kit::Env;
using kit::kProgram;
using kit::LoadedState;
using kit::State;
using reach::BuildKind;
using reach::buildKindWord;
using reach::BuildReport;
using reach::Finding;
using reach::FoundBuild;
using reach::PolicyAccess;

namespace {

using nlohmann::ordered_json;

// How the text report names a kind of build.
std::string_view kindWords(BuildKind kind) {
  return kind == BuildKind::Native ? "native package" : kind == BuildKind::Snap ? "snap" : "Flatpak";
}

// --- text -------------------------------------------------------------------

void printBuild(const Env& env, const BuildReport& r) {
  const FoundBuild& b = r.build;
  env.Stdout(fmt::format("{}\n", b.title));
  if (b.kind == BuildKind::Flatpak) {
    env.Stdout(fmt::format("  app:        {} ({})\n", b.app, kindWords(b.kind)));
  } else {
    env.Stdout(fmt::format("  program:    {} ({})\n", b.program, kindWords(b.kind)));
  }
  // The Brave snap reads nothing of the kit's; its problem says why.
  if (!b.policyDir.empty() && b.access != PolicyAccess::Never)
    env.Stdout(fmt::format("  reads:      {}\n", r.reads.empty() ? b.policyDir : r.reads));
  env.Stdout(r.applies() ? "  verdict:    applies the client's settings\n"
                         : "  verdict:    will NOT apply the client's settings\n");
  for (const Finding& f : r.problems) env.Stdout(fmt::format("  problem:    {}\n", f.message));
  for (const Finding& f : r.notes) env.Stdout(fmt::format("  note:       {}\n", f.message));
}

// The block of the kit's own files, after the builds.
void printKit(const Env& env, const KitReport& kit) {
  std::string out = "\nThe kit's own files\n";
  out += fmt::format("  checked:    launchers, daily refresh ({}), setup code, configuration, state\n",
                     kit.refresh == "cron" ? "cron.daily script" : "systemd timer");
  out += kit.ok() ? "  verdict:    all in place, as the kit wrote them\n" : "  verdict:    NOT all in place\n";
  for (const KitFinding& f : kit.problems) out += fmt::format("  problem:    {}\n", f.message);
  for (const KitFinding& f : kit.notes) out += fmt::format("  note:       {}\n", f.message);
  env.Stdout(out);
}

void printBuilds(const Env& env, const State& s, const std::vector<BuildReport>& reports) {
  if (reports.empty()) {
    env.Stdout(
        "No build of Google Chrome, Chromium, Microsoft Edge, Brave or Firefox was found on this machine: "
        "nothing to check. The policy files wait for a browser to be installed.\n");
    return;
  }
  env.Stdout(fmt::format("The client's settings for \"{}\", as each browser build on this machine reads them:\n",
                         s.ClientName));
  for (const BuildReport& r : reports) {
    env.Stdout("\n");
    printBuild(env, r);
  }
  const auto failing = std::count_if(reports.begin(), reports.end(), [](const auto& r) { return !r.applies(); });
  env.Stdout("\n");
  if (failing == 0) {
    env.Stdout(fmt::format("All {} browser build(s) found apply the client's settings.\n", reports.size()));
  } else {
    env.Stdout(fmt::format("{} of {} browser build(s) found will not apply the client's settings; see the "
                           "problems above.\n",
                           failing, reports.size()));
  }
}

// --- JSON -------------------------------------------------------------------

// A file of a build's policy directory, by the name the build's outcome
// gives it; empty for none. A Firefox without the kit's file reads a
// distribution's file elsewhere, which the outcome names by its path.
std::string inPolicyDir(const FoundBuild& b, const std::string& name) {
  if (name.empty() || name.starts_with('/')) return name;
  return b.policyDir + "/" + name;
}

ordered_json buildFindingsJSON(const std::vector<Finding>& findings, const BuildReport& r) {
  ordered_json list = ordered_json::array();
  for (const Finding& f : findings) {
    std::vector<std::string> policies;
    if (!f.policy.empty()) {
      policies.push_back(f.policy);
    } else if (f.kind == "drift") {
      policies = r.drift;
    }
    list.push_back(findingJSON({f.kind, f.message, f.path, std::move(policies), f.value ? &*f.value : nullptr}));
  }
  return list;
}

// The policies that files read after the kit's set to other values, each
// once, in the order of the problems.
std::vector<std::string> overridden(const BuildReport& r) {
  std::vector<std::string> out;
  for (const Finding& f : r.problems) {
    if (f.kind == "override" && std::find(out.begin(), out.end(), f.policy) == out.end()) out.push_back(f.policy);
  }
  return out;
}

ordered_json buildJSON(const BuildReport& r) {
  const FoundBuild& b = r.build;
  const bool flatpak = b.kind == BuildKind::Flatpak;
  ordered_json j = ordered_json::object();
  j["browser"] = b.browser.Key;
  j["title"] = b.title;
  j["build"] = buildKindWord(b.kind);
  j["program"] = flatpak ? ordered_json(nullptr) : textOrNull(b.program);
  j["app"] = flatpak ? textOrNull(b.app) : ordered_json(nullptr);
  j["policy_dir"] = textOrNull(b.policyDir);
  j["applies"] = r.applies();
  j["drift"] = r.drift;
  j["overrides"] = overridden(r);
  j["problems"] = buildFindingsJSON(r.problems, r);
  j["notes"] = buildFindingsJSON(r.notes, r);
  ordered_json policies = ordered_json::object();
  for (const auto& [name, o] : r.policies) {
    ordered_json p = ordered_json::object();
    p["applies"] = o.applies;
    p["file"] = textOrNull(inPolicyDir(b, o.file));
    p["value"] = o.value ? reportValue(*o.value) : ordered_json(nullptr);
    ordered_json conflicts = ordered_json::array();
    for (const std::string& c : o.conflicts) conflicts.push_back(inPolicyDir(b, c));
    p["conflicts"] = std::move(conflicts);
    policies[name] = std::move(p);
  }
  j["policies"] = std::move(policies);
  return j;
}

ordered_json kitJSON(const KitReport& kit) {
  const auto findings = [](const std::vector<KitFinding>& list) {
    ordered_json out = ordered_json::array();
    for (const KitFinding& f : list) out.push_back(findingJSON({f.kind, f.message, f.path, {}, nullptr}));
    return out;
  };
  ordered_json j = ordered_json::object();
  j["ok"] = kit.ok();
  j["program"] = textOrNull(kit.program);
  j["program_recorded"] = kit.programRecorded;
  ordered_json files = ordered_json::array();
  for (const KitFile& f : kit.files)
    files.push_back({{"path", f.path}, {"role", f.role}, {"state", kitFileStateWord(f.state)}});
  j["files"] = std::move(files);
  j["refresh"] = kit.refresh;
  j["timer"] = kit.timer ? ordered_json({{"unit", kTimerUnit}, {"enabled", kit.timer->enabled},
                                         {"active", kit.timer->active}})
                         : ordered_json(nullptr);
  j["problems"] = findings(kit.problems);
  j["notes"] = findings(kit.notes);
  return j;
}

// The whole report: the members status shares, then why nothing was
// checked (error), the builds and the kit's own files.
ordered_json reportJSON(const Env& env, const LoadedState& loaded, bool ok, const std::string& error,
                        const std::vector<BuildReport>& reports = {}, const KitReport* kit = nullptr) {
  ordered_json j = reportHead(env, loaded);
  j["ok"] = ok;
  j["error"] = textOrNull(error);
  ordered_json builds = ordered_json::array();
  for (const BuildReport& r : reports) builds.push_back(buildJSON(r));
  j["builds"] = std::move(builds);
  j["kit"] = kit ? kitJSON(*kit) : ordered_json(nullptr);
  return j;
}

}  // namespace

namespace {

std::string verifyUsage() { return fmt::format("usage: {} verify [--json | --nagios]\n", kProgram); }

}  // namespace

std::optional<VerifyOptions> parseVerify(const Env& env, const std::vector<std::string>& args) {
  FlagSet fs = flags(env, "verify");
  const bool* json = fs.boolFlag("json", "print the verdicts as one JSON document");
  const bool* nagios = fs.boolFlag("nagios", "report as a Nagios/Icinga plugin: one status line, exit 0 to 3");
  if (fs.parse(args) != FlagSet::Outcome::Ok) return std::nullopt;
  const CommandLine line{"verify", verifyUsage(), "other words"};
  if (!nothingLeftOver(env, line, fs.args())) return std::nullopt;
  if (*json && *nagios) {
    env.Stderr(fmt::format("verify: --json and --nagios cannot be given together\n{}", verifyUsage()));
    return std::nullopt;
  }
  return VerifyOptions{*json, *nagios};
}

Exit runVerify(const Env& env, const VerifyOptions& options) {
  const MachineVerdict v = checkMachine(env);
  if (v.unchecked != Unchecked::None) {
    if (options.json) env.Stdout(IndentedJSON(reportJSON(env, v.loaded, false, v.error)));
    env.Stderr(fmt::format("verify: {}\n", v.error));
    return v.unchecked == Unchecked::NotSetUp ? Exit::NotSetUp : Exit::NotApplied;
  }
  const bool ok = v.ok();
  if (options.json) {
    env.Stdout(IndentedJSON(reportJSON(env, v.loaded, ok, "", v.builds, &*v.kit)));
  } else {
    printBuilds(env, v.loaded.state, v.builds);
    printKit(env, *v.kit);
  }
  return ok ? Exit::Ok : Exit::NotApplied;
}

int cmdVerify(Env& env, const std::vector<std::string>& args) {
  const auto options = parseVerify(env, args);
  // A monitoring plugin ends UNKNOWN on words it cannot read.
  if (!options) return asksForNagios(args) ? nagiosUsageFailure(env, verifyUsage()) : exitCode(Exit::Usage);
  if (options->nagios) return runNagios(env);
  return exitCode(runVerify(env, *options));
}

}  // namespace commands
