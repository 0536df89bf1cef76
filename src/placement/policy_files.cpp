#include "placement/policy_files.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/text.h"
#include "kit/changes.h"
#include "kit/client_config.h"
#include "kit/env.h"
#include "kit/state.h"
#include "kit/taken_over.h"
#include "placement/take_over.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "policy/firefox.h"
#include "reach/firefox.h"
#include "reach/reach.h"

namespace placement {
using kit::addUnique;
using kit::Changes;
using kit::Compare;
using kit::Env;
using kit::FileChange;
using kit::FileOutcome;
using kit::inPlace;
using kit::loadStoredConfig;
using kit::RemoveOutcome;
using kit::State;
using policy::Browser;
using policy::Browsers;
using policy::ByKey;
using policy::Document;
using policy::Firefox;
using policy::kPolicyFileName;
using policy::Policies;
using reach::DistributionSource;
using reach::ExtraPolicyDir;
using reach::extraPolicyDirs;
using reach::FirefoxPlan;
using reach::firefoxPlan;
using reach::kChromeEnrollmentFile;
using reach::kMaxEnrollmentFileSize;
using reach::kMaxPolicyFileSize;
using reach::possibleExtraPolicyDirs;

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

// Firefox's one policies.json at a place the state records, which may lie
// where no build reads now (the Flatpak Firefox removed since).
PolicyLocation firefoxAt(const Env& env, const std::string& path) {
  for (const PolicyLocation& at : knownPolicyLocations(env)) {
    if (at.path == path) return at;
  }
  return {Firefox(), path, Firefox().Title};
}

bool isFirefoxFile(const std::string& path) {
  return path.ends_with("/" + Firefox().PolicyFileName());
}

// Whether the kit may write over another tool's file at the path: with
// --take-over once its original is kept. Otherwise the line says why not.
bool mayTakeOver(Changes& ch, State& s, const std::string& path, bool takeOver) {
  if (takeOver) return keepOriginal(ch, s, path);
  sayOthersFile(ch, path);
  return false;
}

// Puts the kit's document at one location, or leaves another tool's file
// there. Nothing when it was left; else what setFile gave.
std::optional<base::Result<FileOutcome>> place(Changes& ch, const config::Config& c, State& s,
                                               const PolicyLocation& at, bool commandWordsFailure, bool takeOver) {
  PlannedPolicy planned = plannedPolicy(ch.env(), s, at, c);
  if (!planned.leftBecause.empty()) {
    if (!mayTakeOver(ch, s, at.path, takeOver)) {
      // Whatever the kit wrote there is gone: the state no longer claims it.
      s.forgetShared(at.path);
      return std::nullopt;
    }
    planned = plannedPolicy(ch.env(), s, at, c, true);
  }
  FileChange f = policyChange(at, planned.document, s);
  if (commandWordsFailure) f.report.cannotWrite.clear();
  auto done = ch.setFile(f);
  if (done && *done != FileOutcome::Unchanged) sayCarried(ch, at, planned.sources);
  if (done && inPlace(*done) && at.browser.IsFirefox()) s.rememberShared(at.path, planned.document);
  return done;
}

// Whether the text is the kit's document for the configuration with the
// policies of some earlier distribution file carried over: laid out byte
// for byte as the kit lays out its documents, and every policy the client's
// document sets holding exactly the client's value (carrying the file's
// policies over the client's own gives the file's back). So a lost record
// does not turn the kit's file into another tool's when the distribution
// file changed since the kit wrote it.
bool holdsClientDocumentWithCarried(const std::string& text, const config::Config& c) {
  const auto read = reach::readFirefoxJSON(text);
  if (!read) return false;
  const auto policies = reach::firefoxPolicies(*read);
  if (!policies || !policies->is_object()) return false;
  json laidOut = *policies;
  if (policy::FirefoxDocumentWith(laidOut) != text) return false;
  return policy::carryOver(policy::FirefoxPolicies(c), *read).policies == *policies;
}

}  // namespace

void sayOthersFile(Changes& ch, const std::string& path, bool uninstalling) {
  ch.log().Warnf("policies: {}", kit::othersFile(path, uninstalling));
}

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

bool ownsPolicyFile(const Env& env, const State& s, const PolicyLocation& at, std::string_view document,
                    const config::Config* stored) {
  if (!at.browser.IsFirefox()) return true;
  // Another tool's file may be anything: it is read only when it is a
  // regular file of a sensible size, never through a link.
  const auto text = base::fs::readUntrusted(env.underRoot(at.path), kMaxPolicyFileSize);
  if (!text) return false;
  // The comparisons of text come first, and the digest of the last write
  // last: taking it loads and starts libcrypto, which would cost every
  // report (verify, status) more than all its checks when the file is
  // simply the kit's as it writes it now.
  if (!document.empty() && *text == document) return true;
  // What the kit writes for the stored configuration, with whatever
  // distribution policies were carried when it was written (those of now,
  // of an earlier file, or none), which is all a lost record leaves to go
  // by.
  const auto loaded = stored ? std::nullopt : loadStoredConfig(env);
  if (!stored && loaded) stored = &*loaded;
  if (stored && holdsClientDocumentWithCarried(*text, *stored)) return true;
  return s.holdsLastWrite(at.path, *text);
}

PlannedPolicy plannedPolicy(const Env& env, const State& s, const PolicyLocation& at, const config::Config& c,
                            bool takingOver) {
  if (!at.browser.IsFirefox()) return {Document(c, at.browser), "", {}};
  FirefoxPlan plan = firefoxPlan(env, c, at.path, takingOver);
  // Firefox reads this one file: one that another tool wrote stays that
  // tool's, and the kit neither overwrites nor records it.
  const bool othersFile = !takingOver && base::fs::lexists(env.underRoot(at.path)) &&
                          !ownsPolicyFile(env, s, at, plan.document);
  return {std::move(plan.document), othersFile ? kit::othersFile(at.path) : "", std::move(plan.sources)};
}

ApplyResult applyPolicies(Changes& ch, const config::Config& c, State& s, bool takeOver) {
  const std::size_t mark = ch.mark();
  ApplyResult result;
  const std::vector<PolicyLocation> locations = policyLocations(ch.env());
  const auto write = [&](bool firefox) {
    for (const PolicyLocation& at : locations) {
      if (at.browser.IsFirefox() != firefox) continue;
      const auto done = place(ch, c, s, at, false, takeOver);
      if (!done || !*done) continue;
      if (inPlace(**done)) s.addPolicyFile(at.path);
      if (**done != FileOutcome::Unchanged) ++result.changed;
    }
  };
  write(false);
  // The enrolment file goes with Chrome's document but is not a policy
  // file: it is not counted.
  applyEnrollment(ch, c, s, takeOver);
  write(true);
  if (auto first = ch.firstErrorSince(mark); !first) result.error = first.error();
  return result;
}

ApplyResult applyBrowserPolicies(Changes& ch, const config::Config& c, State& s, const Browser& one) {
  ApplyResult result;
  for (const PolicyLocation& at : policyLocations(ch.env())) {
    if (at.browser.Key != one.Key) continue;
    const auto done = place(ch, c, s, at, true, false);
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

State withoutOthersFiles(const Env& env, State s, const config::Config* stored) {
  const State as = s;
  const std::string enrollment(kChromeEnrollmentFile);
  std::erase_if(s.PolicyFiles, [&](const std::string& path) {
    if (!base::fs::lexists(env.underRoot(path))) return false;
    if (path == enrollment) return !ownsEnrollmentFile(env, as, {}, stored);
    return isFirefoxFile(path) && !ownsPolicyFile(env, as, firefoxAt(env, path), {}, stored);
  });
  return s;
}

bool recordsEnrollmentFile(const State& s) { return recorded(s, std::string(kChromeEnrollmentFile)); }

bool ownsEnrollmentFile(const Env& env, const State& s, std::string_view token, const config::Config* stored) {
  // Another tool's file may be anything: it is read only when it is a
  // regular file of a token's size, never through a link.
  const std::string path(kChromeEnrollmentFile);
  const auto text = base::fs::readUntrusted(env.underRoot(path), kMaxEnrollmentFileSize);
  if (!text) return false;
  // The token compared first, the digest of the last write (libcrypto's)
  // only when that did not decide, as for Firefox's file.
  const std::string held = base::TrimSpace(*text);
  if (!held.empty()) {
    if (held == token) return true;
    const auto loaded = stored ? std::nullopt : loadStoredConfig(env);
    if (!stored && loaded) stored = &*loaded;
    if (stored && held == enrollmentToken(*stored)) return true;
  }
  return s.holdsLastWrite(path, *text);
}

void applyEnrollment(Changes& ch, const config::Config& c, State& s, bool takeOver) {
  const std::string path(kChromeEnrollmentFile);
  const std::string token = enrollmentToken(c);
  if (token.empty()) {
    const std::string reason = "no enrolment token any more";
    if (!ownsEnrollmentFile(ch.env(), s)) {
      // The kit's file there was replaced by another tool's since.
      if (recordsEnrollmentFile(s) && base::fs::lexists(ch.env().underRoot(path))) sayOthersFile(ch, path, true);
      s.forgetShared(path);
      return;
    }
    const auto removed = ch.removeFile({.path = path, .area = "policies", .reason = reason});
    if (removed && *removed != RemoveOutcome::WouldRemove) s.forgetShared(path);
    return;
  }
  // Chrome enrols from one file only: another tool's enrolment there stays
  // that tool's, and the kit neither overwrites nor records it.
  if (base::fs::lexists(ch.env().underRoot(path)) && !ownsEnrollmentFile(ch.env(), s, token) &&
      !mayTakeOver(ch, s, path, takeOver)) {
    s.forgetShared(path);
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
  if (done && inPlace(*done)) {
    s.addPolicyFile(path);
    s.rememberShared(path, token);
  }
}

namespace {

// One file that removePolicies looks at.
struct Candidate {
  std::string path;
  bool theKits = true;  ///< false: another writer's, which stays
};

// The candidates of removePolicies: the recorded files, then the kit's at
// every known location, then the enrolment file. A file whose name the kit
// shares with other tools is judged when it is there (see ownsPolicyFile,
// ownsEnrollmentFile); a missing one, or a link that leads nowhere, needs
// no look.
std::vector<Candidate> removalCandidates(const Env& env, const State& s) {
  const std::string enrollment(kChromeEnrollmentFile);
  std::vector<Candidate> out;
  const auto add = [&](const std::string& path, const std::function<bool()>& theKits) {
    if (std::any_of(out.begin(), out.end(), [&](const Candidate& c) { return c.path == path; })) return;
    if (!theKits) {
      out.push_back({path});
    } else if (base::fs::exists(env.underRoot(path))) {
      out.push_back({path, theKits()});
    }
  };
  const auto consider = [&](const std::string& path, const PolicyLocation& at) {
    if (path == enrollment) return add(path, [&] { return ownsEnrollmentFile(env, s); });
    if (!at.browser.IsFirefox()) return add(path, nullptr);
    add(path, [&] { return ownsPolicyFile(env, s, at); });
  };
  for (const std::string& path : s.PolicyFiles) {
    consider(path, isFirefoxFile(path) ? firefoxAt(env, path) : PolicyLocation{Browsers().front(), path, ""});
  }
  for (const PolicyLocation& at : knownPolicyLocations(env)) consider(at.path, at);
  consider(enrollment, {});
  return out;
}

}  // namespace

base::Status removePolicies(Changes& ch, State& s, const std::string& reason) {
  const std::size_t mark = ch.mark();
  // Firefox's writes keep their temporary files beside its policies.json,
  // as the enrolment file's do.
  const std::string enrollment(kChromeEnrollmentFile);
  const Env& env = ch.env();
  // Originals that the kit took over come back where the kit's file is.
  const std::vector<std::string> dealt = putBackOriginals(ch, s, [&](const std::string& path) {
    return path == enrollment ? ownsEnrollmentFile(env, s) : ownsPolicyFile(env, s, firefoxAt(env, path));
  });
  for (const Candidate& c : removalCandidates(env, s)) {
    if (std::find(dealt.begin(), dealt.end(), c.path) != dealt.end()) continue;
    if (!c.theKits) {
      sayOthersFile(ch, c.path, true);
      s.forgetShared(c.path);
      continue;
    }
    const bool beside = c.path == enrollment || isFirefoxFile(c.path);
    const std::string tempDir = beside ? "" : policyTempDir(c.path);
    (void)ch.removeFile(
        {.path = c.path, .area = "policies", .reason = reason, .tempDir = tempDir, .throughLink = true});
  }
  // A run killed while it wrote the enrolment file or a Firefox
  // policies.json leaves the kit's own temporary file beside it, also where
  // the file itself is not the kit's (or never came to be): those are swept
  // whoever owns the file.
  ch.sweepTemporaries(enrollment);
  for (const PolicyLocation& at : knownPolicyLocations(ch.env())) {
    if (at.browser.IsFirefox()) ch.sweepTemporaries(at.path);
  }
  if (ch.doneSince(mark)) {
    s.PolicyFiles.clear();
    s.SharedFiles.clear();
  }
  return ch.firstErrorSince(mark);
}

void removeCreatedDirs(Changes& ch, State& s) {
  const std::size_t mark = ch.mark();
  for (const std::string& dir : s.createdDirsDeepestFirst()) ch.removeDirIfEmpty(dir);
  if (ch.doneSince(mark)) s.CreatedDirs.clear();
}

}  // namespace placement
