#include "linuxkit/policy.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/text.h"
#include "linuxkit/client_config.h"
#include "linuxkit/reach.h"

namespace linuxkit {

using nlohmann::json;

std::string policyTempDir(const std::string& path) { return base::fs::CleanPath(path + "/../.."); }

namespace {

// The Chromium family's locations (the table's, then the further
// directories of its builds), then Firefox's (the host file, then the
// further ones).
std::vector<PolicyLocation> locationsWith(const std::vector<ExtraPolicyDir>& extra) {
  std::vector<PolicyLocation> out;
  const auto further = [&](bool firefox) {
    for (const ExtraPolicyDir& e : extra) {
      if (e.browser.IsFirefox() == firefox)
        out.push_back({e.browser, e.dir + "/" + e.browser.PolicyFileName(), e.title});
    }
  };
  for (const Browser& b : Browsers()) out.push_back({b, b.PolicyPath(), b.Title});
  further(false);
  out.push_back({Firefox(), Firefox().PolicyPath(), Firefox().Title});
  further(true);
  return out;
}

constexpr std::string_view kEnrollmentTitle = "Google Chrome enrolment token";

// Why another tool's Firefox policies.json stays.
constexpr std::string_view kOtherToolsFirefoxFile =
    "another tool wrote it (the kit did not), so Firefox will not apply the client's settings; remove the file "
    "and run refresh to give Firefox the client's settings";

// The token that Chrome's document carries; empty when it carries none.
std::string enrollmentToken(const config::Config& c) {
  const auto chrome = ByKey("chrome");
  if (!chrome) return "";
  const json p = Policies(c, *chrome);
  const auto token = p.find("CloudManagementEnrollmentToken");
  return token != p.end() && token->is_string() ? token->get<std::string>() : "";
}

bool recorded(const State& s, const std::string& path) {
  return std::find(s.PolicyFiles.begin(), s.PolicyFiles.end(), path) != s.PolicyFiles.end();
}

// Puts the kit's document at one location, or leaves another tool's file
// there. Nothing when it was left; else what setFile gave.
std::optional<base::Result<FileOutcome>> place(Changes& ch, const config::Config& c, State& s,
                                               const PolicyLocation& at, bool commandWordsFailure) {
  const PlannedPolicy planned = plannedPolicy(ch.env(), s, at, c);
  if (!planned.leftBecause.empty()) {
    ch.leaveFile(at.path, "policies", planned.leftBecause);
    return std::nullopt;
  }
  FileChange f = policyChange(at, planned.document, s);
  if (commandWordsFailure) f.report.cannotWrite.clear();
  auto done = ch.setFile(f);
  if (done && *done != FileOutcome::Unchanged) sayCarried(ch, at, planned.sources);
  return done;
}

}  // namespace

void sayCarried(Changes& ch, const PolicyLocation& at, const std::vector<DistributionSource>& sources) {
  for (const DistributionSource& d : sources) {
    if (d.untrusted) {
      ch.log().Warnf("policies: {} is not carried over into {}, which Firefox reads instead of it: {}{}", d.path,
                     at.path, d.unread,
                     d.othersMayWrite ? ", so whoever may change it could switch off the client's settings" : "");
    } else if (!d.unread.empty()) {
      ch.log().Warnf("policies: {} {}, so none of its policies are carried over into {}, which Firefox reads "
                     "instead of it",
                     d.path, d.unread, at.path);
    }
    if (!d.leftOut.empty()) {
      ch.log().Warnf("policies: {} {} of {}: the client's settings alone govern HTTPS-only mode, DNS over "
                     "HTTPS, the malicious-site protection, the password manager, the proxy and the kit's add-ons",
                     ch.whatIf() ? "would leave out" : "left out", base::QuotedJoin(d.leftOut, ", "), d.path);
    }
    if (!d.carried.empty()) {
      ch.log().Infof("policies: {} {} from {} into {}, which Firefox reads instead of it",
                     ch.whatIf() ? "would carry over" : "carried over", base::QuotedJoin(d.carried, ", "), d.path,
                     at.path);
    }
  }
}

std::vector<PolicyLocation> policyLocations(const Env& env) { return locationsWith(extraPolicyDirs(env)); }

std::vector<PolicyLocation> knownPolicyLocations(const Env& env) {
  return locationsWith(possibleExtraPolicyDirs(env));
}

FileChange policyChange(const PolicyLocation& at, const std::string& document, State& s) {
  const std::string& title = at.title;
  return FileChange{
      .path = at.path,
      .content = document,
      .mode = 0644,
      .tempDir = at.browser.IsFirefox() ? "" : policyTempDir(at.path),
      .compare = Compare::Content,
      .report = {.comment = title,
                 .unchanged = title + ", unchanged",
                 .showContent = true,
                 .wrote = fmt::format("policies: wrote {} ({})", at.path, title),
                 .cannotWrite = fmt::format("policies: cannot write {} ({})", at.path, title)},
      // Recorded before the write, so that a directory made for a file that
      // then fails is still removed by uninstall.
      .dirsMade = [&s](const std::vector<std::string>& dirs) { s.addCreatedDirs(dirs); },
  };
}

bool ownsPolicyFile(const Env& env, const State& s, const PolicyLocation& at, std::string_view document) {
  if (!at.browser.IsFirefox() || recorded(s, at.path)) return true;
  // Another tool's file may be anything: it is read only when it is a
  // regular file of a sensible size, never through a link.
  const auto text = base::fs::readUntrusted(env.underRoot(at.path), kMaxPolicyFileSize);
  if (!text) return false;
  if (!document.empty() && *text == document) return true;
  const auto stored = loadStoredConfig(env);
  return stored && *text == firefoxPlan(env, *stored, at.path).document;
}

PlannedPolicy plannedPolicy(const Env& env, const State& s, const PolicyLocation& at, const config::Config& c) {
  if (!at.browser.IsFirefox()) return {Document(c, at.browser), "", {}};
  FirefoxPlan plan = firefoxPlan(env, c, at.path);
  // Firefox reads this one file: one that another tool wrote stays that
  // tool's, and the kit neither overwrites nor records it.
  const bool othersFile =
      base::fs::lexists(env.underRoot(at.path)) && !ownsPolicyFile(env, s, at, plan.document);
  return {std::move(plan.document), othersFile ? std::string(kOtherToolsFirefoxFile) : "", std::move(plan.sources)};
}

ApplyResult applyPolicies(Changes& ch, const config::Config& c, State& s) {
  const std::size_t mark = ch.mark();
  ApplyResult result;
  const std::vector<PolicyLocation> locations = policyLocations(ch.env());
  const auto write = [&](bool firefox) {
    for (const PolicyLocation& at : locations) {
      if (at.browser.IsFirefox() != firefox) continue;
      const auto done = place(ch, c, s, at, false);
      if (!done || !*done) continue;
      if (inPlace(**done)) s.addPolicyFile(at.path);
      if (**done != FileOutcome::Unchanged) ++result.changed;
    }
  };
  write(false);
  // The enrolment file goes with Chrome's document but is not a policy
  // file: it is not counted.
  applyEnrollment(ch, c, s);
  write(true);
  if (auto first = ch.firstErrorSince(mark); !first) result.error = first.error();
  return result;
}

ApplyResult applyBrowserPolicies(Changes& ch, const config::Config& c, State& s, const Browser& one) {
  ApplyResult result;
  for (const PolicyLocation& at : policyLocations(ch.env())) {
    if (at.browser.Key != one.Key) continue;
    const auto done = place(ch, c, s, at, true);
    if (!done) continue;  // another tool's file: not the kit's to record
    s.addPolicyFile(at.path);
    if (!*done) {
      if (!result.error) result.error = done->error();
    } else if (**done == FileOutcome::Written) {
      ++result.changed;
    }
  }
  if (one.Key == "chrome") {
    const std::size_t mark = ch.mark();
    applyEnrollment(ch, c, s);
    if (auto failed = ch.firstErrorSince(mark); !failed && !result.error) result.error = failed.error();
  }
  return result;
}

std::vector<std::string> policySummary(const Env& env, const State& s) {
  std::vector<std::string> titles;
  for (const Browser& b : Browsers()) titles.push_back(b.Title);
  std::vector<std::string> out{fmt::format("{} in each browser's policies/managed folder ({})", kPolicyFileName,
                                           base::Join(titles, ", "))};
  for (const PolicyLocation& at : knownPolicyLocations(env)) {
    if (!at.browser.IsFirefox() || !recorded(s, at.path)) continue;
    out.push_back(fmt::format("{} in {} ({})", at.browser.PolicyFileName(),
                              at.path.substr(0, at.path.find_last_of('/')), at.title));
  }
  return out;
}

bool recordsEnrollmentFile(const State& s) { return recorded(s, std::string(kChromeEnrollmentFile)); }

bool ownsEnrollmentFile(const Env& env, const State& s, std::string_view token) {
  if (recordsEnrollmentFile(s)) return true;
  // Another tool's file may be anything: it is read only when it is a
  // regular file of a token's size, never through a link.
  const auto text = base::fs::readUntrusted(env.underRoot(kChromeEnrollmentFile), kMaxEnrollmentFileSize);
  if (!text) return false;
  const std::string held = base::TrimSpace(*text);
  if (held.empty()) return false;
  if (held == token) return true;
  const auto stored = loadStoredConfig(env);
  return stored && held == enrollmentToken(*stored);
}

void applyEnrollment(Changes& ch, const config::Config& c, State& s) {
  const std::string path(kChromeEnrollmentFile);
  const std::string token = enrollmentToken(c);
  if (token.empty()) {
    if (!ownsEnrollmentFile(ch.env(), s)) return;
    const auto removed = ch.removeFile({.path = path, .area = "policies", .reason = "no enrolment token any more"});
    if (removed && *removed != RemoveOutcome::WouldRemove) std::erase(s.PolicyFiles, path);
    return;
  }
  // Chrome enrols from one file only: another tool's enrolment there stays
  // that tool's, and the kit neither overwrites nor records it.
  if (base::fs::lexists(ch.env().underRoot(path)) && !ownsEnrollmentFile(ch.env(), s, token)) {
    ch.leaveFile(path, "policies",
                 "another tool wrote it (the kit did not), so Chrome keeps that tool's enrolment and does not "
                 "enrol with the client's token; remove the file and run refresh to enrol Chrome with the "
                 "client's token");
    return;
  }
  const auto done = ch.setFile(FileChange{
      .path = path,
      .content = token,
      .mode = 0644,
      .compare = Compare::Content,
      .report = {.comment = std::string(kEnrollmentTitle),
                 .unchanged = std::string(kEnrollmentTitle) + ", unchanged",
                 .wrote = fmt::format("policies: wrote {} ({})", path, kEnrollmentTitle),
                 .cannotWrite = fmt::format("policies: cannot write {} ({})", path, kEnrollmentTitle)},
      .dirsMade = [&s](const std::vector<std::string>& dirs) { s.addCreatedDirs(dirs); },
  });
  if (done && inPlace(*done)) s.addPolicyFile(path);
}

base::Status removePolicies(Changes& ch, State& s, const std::string& reason) {
  std::vector<std::string> candidates = s.PolicyFiles;
  // Firefox's writes keep their temporary files beside its policies.json,
  // as the enrolment file's do.
  std::vector<std::string> besideItself{std::string(kChromeEnrollmentFile)};
  for (const PolicyLocation& at : knownPolicyLocations(ch.env())) {
    if (at.browser.IsFirefox()) besideItself.push_back(at.path);
    // Another tool's Firefox file is not a candidate; a missing one needs
    // no look.
    if (!at.browser.IsFirefox() || (base::fs::exists(ch.env().underRoot(at.path)) && ownsPolicyFile(ch.env(), s, at)))
      addUnique(candidates, at.path);
  }
  if (ownsEnrollmentFile(ch.env(), s)) addUnique(candidates, std::string(kChromeEnrollmentFile));
  const std::size_t mark = ch.mark();
  for (const std::string& path : candidates) {
    const bool beside = std::find(besideItself.begin(), besideItself.end(), path) != besideItself.end();
    const std::string tempDir = beside ? "" : policyTempDir(path);
    (void)ch.removeFile({.path = path, .area = "policies", .reason = reason, .tempDir = tempDir, .throughLink = true});
  }
  // A run killed while it wrote the enrolment file or a Firefox
  // policies.json leaves the kit's own temporary file beside it, also where
  // the file itself is not the kit's (or never came to be): those are swept
  // whoever owns the file.
  ch.sweepTemporaries(std::string(kChromeEnrollmentFile));
  for (const PolicyLocation& at : knownPolicyLocations(ch.env())) {
    if (at.browser.IsFirefox()) ch.sweepTemporaries(at.path);
  }
  if (ch.doneSince(mark)) s.PolicyFiles.clear();
  return ch.firstErrorSince(mark);
}

void removeCreatedDirs(Changes& ch, State& s) {
  const std::size_t mark = ch.mark();
  for (const std::string& dir : s.createdDirsDeepestFirst()) ch.removeDirIfEmpty(dir);
  if (ch.doneSince(mark)) s.CreatedDirs.clear();
}

}  // namespace linuxkit
