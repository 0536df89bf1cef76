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

#include "allow/allow.h"
#include "base/fs.h"
#include "base/text.h"
#include "linuxkit/client_config.h"
#include "linuxkit/jsontext.h"
#include "linuxkit/reach.h"

namespace linuxkit {

using nlohmann::json;

nlohmann::json bookmarks(const config::Config& c) {
  json list = json::array();
  list.push_back({{"toplevel_name", c.ClientName}});
  list.push_back({{"name", "Webmail"}, {"url", c.Webmail}});
  list.push_back({{"name", "Client portal"}, {"url", c.Portal}});
  if (!c.Vault.empty()) list.push_back({{"name", "Password vault"}, {"url", c.Vault}});
  return list;
}

nlohmann::json Policies(const config::Config& c, const Browser& b) {
  const bool edge = b.Store == "edge";
  const bool vault = !c.Vault.empty();
  json p = json::object();

  json forcelist = json::array();
  if (vault) forcelist.push_back(allow::ForcelistEntry(allow::Bitwarden(), b.Store));
  forcelist.push_back(allow::ForcelistEntry(allow::UBlockOriginLite(), b.Store));
  p["ExtensionInstallForcelist"] = std::move(forcelist);

  if (vault) {
    // The vault address reaches the password manager through the managed
    // storage the browser keeps for each extension.
    json environment = {{"base", c.Vault}};
    json extension = {{"environment", std::move(environment)}};
    json extensions = json::object();
    extensions[allow::Bitwarden().ID(b.Store)] = std::move(extension);
    p["3rdparty"] = {{"extensions", std::move(extensions)}};
  }
  if (!c.DoH.empty()) {
    p["DnsOverHttpsMode"] = "secure";
    p["DnsOverHttpsTemplates"] = c.DoH;
  }
  p["HttpsOnlyMode"] = "force_enabled";
  if (edge) {
    p["SmartScreenEnabled"] = true;
    p["SmartScreenPuaEnabled"] = true;
    p["PreventSmartScreenPromptOverride"] = true;
    p["PreventSmartScreenPromptOverrideForFiles"] = true;
  } else {
    p["SafeBrowsingProtectionLevel"] = 2;
  }
  if (vault) p["PasswordManagerEnabled"] = false;
  p[edge ? "ManagedFavorites" : "ManagedBookmarks"] = bookmarks(c);
  if (b.Key == "chrome" && !c.ChromeEnrollmentToken.empty())
    p["CloudManagementEnrollmentToken"] = c.ChromeEnrollmentToken;
  return p;
}

std::string Document(const config::Config& c, const Browser& b) { return IndentedJSON(Policies(c, b)); }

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

bool ownsEnrollmentFile(const Env& env, const State& s) {
  const std::string path(kChromeEnrollmentFile);
  if (std::find(s.PolicyFiles.begin(), s.PolicyFiles.end(), path) != s.PolicyFiles.end()) return true;
  const auto stored = loadStoredConfig(env);
  if (!stored) return false;
  const std::string token = enrollmentToken(*stored);
  const auto text = base::fs::readFile(env.underRoot(path));
  return !token.empty() && text && base::TrimSpace(*text) == token;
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
