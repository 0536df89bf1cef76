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

// The table's locations followed by those of the further directories.
std::vector<PolicyLocation> locationsWith(const std::vector<ExtraPolicyDir>& extra) {
  std::vector<PolicyLocation> out;
  for (const Browser& b : Browsers()) out.push_back({b, b.PolicyPath(), b.Title});
  for (const ExtraPolicyDir& e : extra) out.push_back({e.browser, e.dir + "/" + std::string(kPolicyFileName), e.title});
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

}  // namespace

std::vector<PolicyLocation> policyLocations(const Env& env) { return locationsWith(extraPolicyDirs(env)); }

std::vector<PolicyLocation> knownPolicyLocations(const Env& env) {
  return locationsWith(possibleExtraPolicyDirs(env));
}

FileChange policyChange(const PolicyLocation& at, const config::Config& c, State& s) {
  const std::string& title = at.title;
  return FileChange{
      .path = at.path,
      .content = Document(c, at.browser),
      .mode = 0644,
      .tempDir = policyTempDir(at.path),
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

ApplyResult applyPolicies(Changes& ch, const config::Config& c, State& s) {
  const std::size_t mark = ch.mark();
  ApplyResult result;
  for (const PolicyLocation& at : policyLocations(ch.env())) {
    const auto done = ch.setFile(policyChange(at, c, s));
    if (!done) continue;
    if (inPlace(*done)) s.addPolicyFile(at.path);
    if (*done != FileOutcome::Unchanged) ++result.changed;
  }
  // The enrolment file goes with Chrome's document but is not a policy
  // file: it is not counted.
  applyEnrollment(ch, c, s);
  if (auto first = ch.firstErrorSince(mark); !first) result.error = first.error();
  return result;
}

bool recordsEnrollmentFile(const State& s) {
  return std::find(s.PolicyFiles.begin(), s.PolicyFiles.end(), kChromeEnrollmentFile) != s.PolicyFiles.end();
}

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
  for (const PolicyLocation& at : knownPolicyLocations(ch.env())) addUnique(candidates, at.path);
  if (ownsEnrollmentFile(ch.env(), s)) addUnique(candidates, std::string(kChromeEnrollmentFile));
  const std::size_t mark = ch.mark();
  for (const std::string& path : candidates) {
    // The enrolment file's writes keep their temporary files beside it.
    const std::string tempDir = path == kChromeEnrollmentFile ? "" : policyTempDir(path);
    (void)ch.removeFile({.path = path, .area = "policies", .reason = reason, .tempDir = tempDir, .throughLink = true});
  }
  // A run killed while it wrote the enrolment file leaves the kit's own
  // temporary file beside it, also where the file itself is not the kit's
  // (or never came to be): those are swept whoever owns the file.
  ch.sweepTemporaries(std::string(kChromeEnrollmentFile));
  if (ch.doneSince(mark)) s.PolicyFiles.clear();
  return ch.firstErrorSince(mark);
}

void removeCreatedDirs(Changes& ch, State& s) {
  const std::size_t mark = ch.mark();
  for (const std::string& dir : s.createdDirsDeepestFirst()) ch.removeDirIfEmpty(dir);
  if (ch.doneSince(mark)) s.CreatedDirs.clear();
}

}  // namespace linuxkit
