#include "linuxkit/browsers.h"

#include "base/fs.h"
#include "base/text.h"
#include "linuxkit/state.h"

namespace linuxkit {

std::string Browser::PolicyPath() const { return PolicyDir + "/" + std::string(kPolicyFileName); }

const std::vector<Browser>& Browsers() {
  static const std::vector<Browser> table = {
      {"chrome",
       "Google Chrome",
       "/etc/opt/chrome/policies/managed",
       {"/usr/bin/google-chrome", "/usr/bin/google-chrome-stable", "/opt/google/chrome/google-chrome"},
       "chrome"},
      {"chromium",
       "Chromium",
       "/etc/chromium/policies/managed",
       {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/lib/chromium/chromium",
        "/usr/lib/chromium-browser/chromium-browser"},
       "chrome"},
      {"edge",
       "Microsoft Edge",
       "/etc/opt/edge/policies/managed",
       {"/usr/bin/microsoft-edge", "/usr/bin/microsoft-edge-stable", "/opt/microsoft/msedge/msedge"},
       "edge"},
      {"brave",
       "Brave",
       "/etc/brave/policies/managed",
       {"/usr/bin/brave-browser", "/usr/bin/brave-browser-stable", "/opt/brave.com/brave/brave-browser",
        "/usr/bin/brave"},
       "chrome"},
  };
  return table;
}

namespace {

// A sandboxed build that does not read the policy files, and the warning
// shown when its path exists.
struct SandboxNote {
  std::string_view path;
  std::string_view note;
};

constexpr SandboxNote kSandboxNotes[] = {
    {"/snap/bin/chromium",
     "Chromium is installed as a snap: snaps read /etc only through their own permissions, so the "
     "policies in /etc/chromium may be ignored; check chrome://policy, or install Chromium or Google "
     "Chrome from a .deb"},
    {"/snap/bin/brave",
     "Brave is installed as a snap: the policies in /etc/brave may be ignored; check brave://policy, or "
     "install the .deb from brave.com"},
    {"/var/lib/flatpak/app/com.google.Chrome",
     "Google Chrome is installed as a Flatpak: Flatpak browsers do not read /etc policies; install the "
     ".deb or .rpm from google.com/chrome instead"},
    {"/var/lib/flatpak/app/org.chromium.Chromium",
     "Chromium is installed as a Flatpak: Flatpak browsers do not read /etc policies; install a native "
     "package instead"},
    {"/var/lib/flatpak/app/com.brave.Browser",
     "Brave is installed as a Flatpak: Flatpak browsers do not read /etc policies; install the .deb or "
     ".rpm from brave.com instead"},
    {"/var/lib/flatpak/app/com.microsoft.Edge",
     "Microsoft Edge is installed as a Flatpak: Flatpak browsers do not read /etc policies; install the "
     ".deb or .rpm from microsoft.com instead"},
};

}  // namespace

std::optional<Browser> ByKey(std::string_view key) {
  const std::string k = base::ToLowerASCII(base::TrimSpace(key));
  for (const Browser& b : Browsers()) {
    if (b.Key == k) return b;
  }
  return std::nullopt;
}

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (const Browser& b : Browsers()) keys.push_back(b.Key);
  return keys;
}

std::optional<std::string> findExe(const Env& env, const Browser& b) {
  if (!env.Exists) return std::nullopt;
  for (const std::string& exe : b.Exes) {
    if (env.Exists(exe)) return exe;
  }
  return std::nullopt;
}

std::vector<Browser> installedBrowsers(const Env& env) {
  std::vector<Browser> out;
  for (const Browser& b : Browsers()) {
    if (findExe(env, b)) out.push_back(b);
  }
  return out;
}

std::optional<LauncherBrowser> launcherBrowser(const Env& env, const State& s) {
  if (auto chosen = ByKey(s.Browser)) {
    if (auto exe = findExe(env, *chosen)) return LauncherBrowser{*chosen, *exe};
  }
  for (const Browser& b : Browsers()) {
    if (auto exe = findExe(env, b)) return LauncherBrowser{b, *exe};
  }
  return std::nullopt;
}

std::vector<std::string> sandboxNotes(const Env& env) {
  std::vector<std::string> notes;
  for (const SandboxNote& n : kSandboxNotes) {
    if (base::fs::exists(env.p(n.path))) notes.emplace_back(n.note);
  }
  return notes;
}

}  // namespace linuxkit
