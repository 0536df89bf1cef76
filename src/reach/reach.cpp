#include "reach/reach.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "kit/env.h"
#include "kit/state.h"
#include "policy/browsers.h"

namespace reach {
using kit::Env;
using kit::State;
using policy::AllBrowsers;
using policy::Browser;
using policy::ByKey;

namespace {

// Where a build reads, when not from its browser row's own directory.
enum class Dir { BrowserRow, UbuntuChromium, FlatpakChromium, FlatpakFirefox };

// One way a browser can be installed. A native build is found through the
// programs of its browser row; the others through their own snap program
// (under Root), program (through Exists) or Flatpak application (under Root).
struct BuildRow {
  std::string_view browser;
  BuildKind kind;
  std::string_view title;
  std::string_view snapProgram;
  std::string_view program;
  std::string_view app;
  Dir dir;
  PolicyAccess access;
};

// The Ubuntu Chromium snap reads /etc/chromium-browser/policies through its
// "etc-chromium-browser-policies" plug; the transitional chromium-browser
// package only starts the snap. The Brave snap has no plug for /etc/brave.
// The Flathub Chrome, Edge and Brave see the host's /etc and link its policy
// directory into the sandbox at each start; the Flathub Chromium reads its
// system-policies extension instead. Ubuntu's Firefox snap reads the host's
// /etc/firefox through its system-files plug; the Flathub Firefox cannot see
// the host's /etc and reads its systemconfig extension.
constexpr BuildRow kBuilds[] = {
    {"chrome", BuildKind::Native, "Google Chrome", "", "", "", Dir::BrowserRow, PolicyAccess::Direct},
    {"chrome", BuildKind::Flatpak, "Google Chrome (Flatpak)", "", "", "com.google.Chrome", Dir::BrowserRow,
     PolicyAccess::HostEtc},
    {"chromium", BuildKind::Native, "Chromium", "", "", "", Dir::BrowserRow, PolicyAccess::Direct},
    {"chromium", BuildKind::Snap, "Chromium (Ubuntu snap)", "/snap/bin/chromium", "/usr/bin/chromium-browser", "",
     Dir::UbuntuChromium, PolicyAccess::Direct},
    {"chromium", BuildKind::Flatpak, "Chromium (Flatpak)", "", "", "org.chromium.Chromium", Dir::FlatpakChromium,
     PolicyAccess::Direct},
    {"edge", BuildKind::Native, "Microsoft Edge", "", "", "", Dir::BrowserRow, PolicyAccess::Direct},
    {"edge", BuildKind::Flatpak, "Microsoft Edge (Flatpak)", "", "", "com.microsoft.Edge", Dir::BrowserRow,
     PolicyAccess::HostEtc},
    {"brave", BuildKind::Native, "Brave", "", "", "", Dir::BrowserRow, PolicyAccess::Direct},
    {"brave", BuildKind::Snap, "Brave (snap)", "/snap/bin/brave", "", "", Dir::BrowserRow, PolicyAccess::Never},
    {"brave", BuildKind::Flatpak, "Brave (Flatpak)", "", "", "com.brave.Browser", Dir::BrowserRow,
     PolicyAccess::HostEtc},
    {"firefox", BuildKind::Native, "Firefox", "", "", "", Dir::BrowserRow, PolicyAccess::Direct},
    {"firefox", BuildKind::Snap, "Firefox (snap)", "/snap/bin/firefox", "", "", Dir::BrowserRow, PolicyAccess::Direct},
    {"firefox", BuildKind::Flatpak, "Firefox (Flatpak)", "", "", "org.mozilla.firefox", Dir::FlatpakFirefox,
     PolicyAccess::Direct},
};

constexpr std::string_view kUbuntuChromiumDir = "/etc/chromium-browser/policies/managed";

bool presentUnderRoot(const Env& env, std::string_view systemPath) {
  return base::fs::exists(env.underRoot(systemPath));
}

// A program that another build of the same browser claims is not a sign of
// the native build.
bool claimedByOtherBuild(std::string_view browser, const std::string& exe) {
  return std::any_of(std::begin(kBuilds), std::end(kBuilds), [&](const BuildRow& r) {
    return r.browser == browser && r.kind != BuildKind::Native && r.program == exe;
  });
}

// The program or application that shows the row's build is installed.
std::optional<std::string> detect(const Env& env, const BuildRow& row, const Browser& b) {
  switch (row.kind) {
    case BuildKind::Native:
      for (const std::string& exe : b.Exes) {
        if (!claimedByOtherBuild(row.browser, exe) && env.Exists(exe)) return exe;
      }
      return std::nullopt;
    case BuildKind::Snap:
      if (presentUnderRoot(env, row.snapProgram)) return std::string(row.snapProgram);
      if (!row.program.empty() && env.Exists(std::string(row.program))) return std::string(row.program);
      return std::nullopt;
    case BuildKind::Flatpak:
      if (presentUnderRoot(env, fmt::format("/var/lib/flatpak/app/{}", row.app))) return std::string(row.app);
      return std::nullopt;
  }
  return std::nullopt;
}

std::string policyDirOf(const Env& env, const BuildRow& row, const Browser& b) {
  switch (row.dir) {
    case Dir::BrowserRow:
      return b.PolicyDir;
    case Dir::UbuntuChromium:
      return std::string(kUbuntuChromiumDir);
    case Dir::FlatpakChromium:
      return flatpakChromiumPolicyDir(env.Arch);
    case Dir::FlatpakFirefox:
      return flatpakFirefoxPolicyDir(env.Arch);
  }
  return b.PolicyDir;
}

}  // namespace

std::string_view buildKindWord(BuildKind kind) {
  switch (kind) {
    case BuildKind::Native:
      return "native";
    case BuildKind::Snap:
      return "snap";
    case BuildKind::Flatpak:
      return "flatpak";
  }
  return "native";
}

std::string FoundBuild::policyPath() const { return policyDir + "/" + browser.PolicyFileName(); }

std::string flatpakArch(std::string_view debianArch) {
  if (debianArch == "amd64") return "x86_64";
  if (debianArch == "arm64") return "aarch64";
  return "";
}

std::string flatpakChromiumPolicyDir(std::string_view debianArch) {
  const std::string arch = flatpakArch(debianArch);
  if (arch.empty()) return "";
  return fmt::format("/var/lib/flatpak/extension/org.chromium.Chromium.Extension.system-policies/{}/1/policies/managed",
                     arch);
}

std::string flatpakFirefoxPolicyDir(std::string_view debianArch) {
  const std::string arch = flatpakArch(debianArch);
  if (arch.empty()) return "";
  return fmt::format("/var/lib/flatpak/extension/org.mozilla.firefox.systemconfig/{}/stable/policies", arch);
}

std::vector<FoundBuild> foundBuilds(const Env& env) {
  std::vector<FoundBuild> out;
  for (const BuildRow& row : kBuilds) {
    const auto b = ByKey(row.browser);
    if (!b) continue;
    const auto found = detect(env, row, *b);
    if (!found) continue;
    FoundBuild build;
    build.browser = *b;
    build.kind = row.kind;
    build.title = std::string(row.title);
    (row.kind == BuildKind::Flatpak ? build.app : build.program) = *found;
    build.policyDir = policyDirOf(env, row, *b);
    build.access = row.access;
    out.push_back(std::move(build));
  }
  return out;
}

namespace {

// Adds the directory a build reads unless it is one of the browser table's
// or already listed, or the build reads none.
void addExtra(std::vector<ExtraPolicyDir>& out, const Browser& b, const std::string& dir, PolicyAccess access,
              std::string_view title) {
  if (access == PolicyAccess::Never || dir.empty()) return;
  const bool tableDir = std::any_of(AllBrowsers().begin(), AllBrowsers().end(),
                                    [&](const Browser& row) { return row.PolicyDir == dir; });
  const bool listed = std::any_of(out.begin(), out.end(), [&](const ExtraPolicyDir& e) { return e.dir == dir; });
  if (!tableDir && !listed) out.push_back({b, dir, std::string(title)});
}

}  // namespace

std::vector<ExtraPolicyDir> extraPolicyDirs(const Env& env) {
  std::vector<ExtraPolicyDir> out;
  for (const FoundBuild& build : foundBuilds(env)) addExtra(out, build.browser, build.policyDir, build.access, build.title);
  return out;
}

std::vector<ExtraPolicyDir> possibleExtraPolicyDirs(const Env& env) {
  std::vector<ExtraPolicyDir> out;
  for (const BuildRow& row : kBuilds) {
    if (const auto b = ByKey(row.browser)) addExtra(out, *b, policyDirOf(env, row, *b), row.access, row.title);
  }
  return out;
}

Expected expectedFor(std::optional<config::Config> config, const State& s) {
  Expected e;
  e.config = std::move(config);
  e.switchedOff = s.Lifecycle.Off;
  e.enrollmentRecorded =
      std::find(s.PolicyFiles.begin(), s.PolicyFiles.end(), kChromeEnrollmentFile) != s.PolicyFiles.end();
  e.recorded = s.PolicyFiles;
  return e;
}

}  // namespace reach
