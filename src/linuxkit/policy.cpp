#include "linuxkit/policy.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "allow/allow.h"
#include "base/fs.h"
#include "linuxkit/jsontext.h"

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

std::vector<PolicyLocation> policyLocations() {
  std::vector<PolicyLocation> out;
  for (const Browser& b : Browsers()) out.push_back({b, b.PolicyPath()});
  return out;
}

FileChange policyChange(const PolicyLocation& at, const config::Config& c, State& s) {
  const std::string& title = at.browser.Title;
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
  for (const PolicyLocation& at : policyLocations()) {
    const auto done = ch.setFile(policyChange(at, c, s));
    if (!done) continue;
    if (inPlace(*done)) s.addPolicyFile(at.path);
    if (*done != FileOutcome::Unchanged) ++result.changed;
  }
  if (auto first = ch.firstErrorSince(mark); !first) result.error = first.error();
  return result;
}

base::Status removePolicies(Changes& ch, State& s, const std::string& reason) {
  std::vector<std::string> candidates = s.PolicyFiles;
  for (const PolicyLocation& at : policyLocations()) addUnique(candidates, at.path);
  const std::size_t mark = ch.mark();
  for (const std::string& path : candidates) {
    (void)ch.removeFile(
        {.path = path, .area = "policies", .reason = reason, .tempDir = policyTempDir(path), .throughLink = true});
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
