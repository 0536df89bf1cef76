#include "linuxkit/policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "allow/allow.h"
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

std::string policyTempDir(const std::string& fullPath) {
  return CleanPath(fullPath + "/../..");
}

base::Status writePolicyFile(const Env& env, const std::string& policyPath, std::string_view doc) {
  const std::string full = env.p(policyPath);
  return writeFileAtomic(full, doc, 0644, policyTempDir(full));
}

namespace {

// The document as what-if shows it: each line indented by eight spaces.
std::string indentedDocument(std::string_view doc) {
  while (!doc.empty() && doc.back() == '\n') doc.remove_suffix(1);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = doc.find('\n', pos);
    out += "        ";
    out += doc.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    out += '\n';
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace

ApplyResult applyPolicies(const Env& env, const config::Config& c, State& s, bool whatIf,
                          logx::Logger& log) {
  ApplyResult result;
  for (const Browser& b : Browsers()) {
    const std::string doc = Document(c, b);
    const std::string path = b.PolicyPath();
    if (auto current = readFile(env.p(path)); current && *current == doc) {
      if (whatIf) env.Stdout(fmt::format("OK      {}   # {}, unchanged\n", path, b.Title));
      s.addPolicyFile(path);
      continue;
    }
    if (whatIf) {
      env.Stdout(fmt::format("SET     {}   # {}\n", path, b.Title));
      env.Stdout(indentedDocument(doc));
      ++result.changed;
      continue;
    }
    base::Status written = base::Ok();
    if (auto created = env.ensureDir(b.PolicyDir); !created) {
      written = base::Fail(created.error());
    } else {
      // Recorded before the write, so that a directory made for a file that
      // then fails is still removed by uninstall.
      s.addCreatedDirs(*created);
      written = writePolicyFile(env, path, doc);
    }
    if (!written) {
      log.Errorf("policies: cannot write {} ({}): {}", path, b.Title, written.error().message);
      if (!result.error) result.error = written.error();
      continue;
    }
    s.addPolicyFile(path);
    log.Infof("policies: wrote {} ({})", path, b.Title);
    ++result.changed;
  }
  return result;
}

base::Status removePolicies(const Env& env, State& s, bool whatIf, logx::Logger& log,
                            const std::string& reason) {
  std::vector<std::string> candidates = s.PolicyFiles;
  for (const Browser& b : Browsers()) addUnique(candidates, b.PolicyPath());

  std::optional<base::Error> first;
  for (const std::string& path : candidates) {
    const std::string full = env.p(path);
    if (!whatIf) removeTemporary(full, policyTempDir(full));
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) continue;
    if (whatIf) {
      env.Stdout(fmt::format("REMOVE  {}   # {}\n", path, reason));
      continue;
    }
    if (std::remove(full.c_str()) != 0) {
      const base::Error err{SysError("remove", full, errno)};
      log.Errorf("policies: cannot remove {}: {}", path, err.message);
      if (!first) first = err;
      continue;
    }
    log.Infof("policies: removed {} ({})", path, reason);
  }
  if (first) return base::Fail(*first);
  if (!whatIf) s.PolicyFiles.clear();
  return base::Ok();
}

void removeCreatedDirs(const Env& env, State& s, bool whatIf) {
  for (const std::string& dir : s.createdDirsDeepestFirst()) {
    if (whatIf) {
      env.Stdout(fmt::format("RMDIR   {}   # only if empty\n", dir));
    } else {
      // Only an empty directory goes; anything else stays without a word.
      ::rmdir(env.p(dir).c_str());
    }
  }
  if (!whatIf) s.CreatedDirs.clear();
}

}  // namespace linuxkit
