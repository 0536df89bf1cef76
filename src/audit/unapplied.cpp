#include "audit/unapplied.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "audit/verdict.h"
#include "kit/client_config.h"
#include "kit/hints.h"

namespace audit {

namespace {

// The problems whose mend is repair's: it writes the policy files and their
// directories anew and fetches a configuration it cannot read.
constexpr std::string_view kRepairs[] = {"missing", "drift", "invalid", "no_configuration"};
// The problems whose words end with what to do: another tool's file, a
// snap that cannot read /etc, a temporary file to delete.
constexpr std::string_view kSaidInFull[] = {"foreign", "sandbox", "leftover", "switched_off"};

bool among(std::string_view kind, const auto& kinds) {
  for (std::string_view k : kinds) {
    if (k == kind) return true;
  }
  return false;
}

}  // namespace

std::string buildName(const reach::FoundBuild& b) {
  return b.kind == reach::BuildKind::Native ? b.title + " (native package)" : b.title;
}

std::string_view hintFor(const reach::Finding& f) {
  if (among(f.kind, kSaidInFull)) return {};
  const std::string_view hint = among(f.kind, kRepairs) ? kit::kRepairHint : kit::kVerifyHint;
  // A message that already ends with the hint is not given it twice.
  return f.message.find(hint) == std::string::npos ? hint : std::string_view();
}

std::string unappliedLine(const reach::BuildReport& r) {
  const std::string name = buildName(r.build);
  if (r.problems.empty()) return fmt::format("{} applies the client's settings", name);
  const reach::Finding& first = r.problems.front();
  const std::string_view hint = hintFor(first);
  return fmt::format("{} will NOT apply the client's settings: {}{}{}", name, first.message, hint.empty() ? "" : "; ",
                     hint);
}

std::vector<std::string> unappliedLines(const kit::Env& env, const kit::State& s) {
  std::vector<std::string> out;
  if (s.Lifecycle.Off) return out;
  // config.json as verify reads it: what the command stored or left there.
  const base::Result<config::Config> stored = kit::readKitConfig(env);
  for (const reach::BuildReport& r : checkBuilds(env, stored ? std::optional(*stored) : std::nullopt, s)) {
    if (!r.applies()) out.push_back(unappliedLine(r));
  }
  return out;
}

void logUnapplied(logx::Logger& log, std::string_view area, const kit::Env& env, const kit::State& s) {
  for (const std::string& line : unappliedLines(env, s)) log.Warnf("{}: {}", area, line);
}

}  // namespace audit
