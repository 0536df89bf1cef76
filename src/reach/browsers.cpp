/*
 * Finds out which of the supported browsers are on the machine, chooses the one the launchers
 * open, and gathers advice about snap and Flatpak builds. findExe is the single test of whether a
 * browser is installed; the list of installed browsers and the launcher choice both rest on it and
 * follow the table's order. The sandbox notes are separate: they test their own paths through
 * env.underRoot instead of env.Exists, and do not affect which browser is chosen.
 */
#include "reach/browsers.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "kit/env.h"
#include "kit/state.h"
#include "policy/browsers.h"
#include "reach/reach.h"

namespace reach {
using kit::Env;
using kit::State;
using policy::AllBrowsers;
using policy::Browser;
using policy::ByKey;

namespace {

// A sandboxed build and what to know about its reading of the policy
// files, shown when its path exists. "{extension_dir}" stands for the
// Flatpak's extension directory on this machine's architecture (extensionDir
// of it), and unknownArch is the note where Flatpak has no name for it.
struct SandboxNote {
  std::string_view path;
  std::string_view note;
  // Null where the note has no placeholder and is shown as it stands. A row that uses
  // "{extension_dir}" must set this, or the placeholder itself would reach the user, and should
  // set unknownArch with it.
  std::string (*extensionDir)(std::string_view debianArch) = nullptr;
  std::string_view unknownArch = {};
};

// The Flatpak Chromium on an architecture whose extension directory the kit
// does not know.
constexpr std::string_view kUnknownExtensionNote =
    "Chromium is installed as a Flatpak: it reads policies only from its system-policies extension, whose "
    "directory the kit does not know on this architecture; install a native package instead";

// Notes are shown in the order of these rows, and several can apply at once.
constexpr SandboxNote kSandboxNotes[] = {
    {"/snap/bin/chromium",
     "Chromium is installed as a snap: the snap reads /etc/chromium-browser/policies, not /etc/chromium, so "
     "the kit writes its policies there as well; check chrome://policy, or run: orvanthe-browser verify"},
    {"/snap/bin/brave",
     "Brave is installed as a snap: the policies in /etc/brave may be ignored; check brave://policy, or "
     "install the .deb from brave.com"},
    {"/var/lib/flatpak/app/com.google.Chrome",
     "Google Chrome is installed as a Flatpak: it reads the host's policies in /etc/opt/chrome at each start "
     "as long as it may see the host's /etc (a flatpak override can take that away); run: "
     "orvanthe-browser verify"},
    {"/var/lib/flatpak/app/org.chromium.Chromium",
     "Chromium is installed as a Flatpak: it reads policies only from its system-policies extension, so the "
     "kit writes its policies into {extension_dir}; run: orvanthe-browser verify",
     flatpakChromiumPolicyDir, kUnknownExtensionNote},
    {"/var/lib/flatpak/app/com.brave.Browser",
     "Brave is installed as a Flatpak: it reads the host's policies in /etc/brave at each start "
     "as long as it may see the host's /etc (a flatpak override can take that away); run: "
     "orvanthe-browser verify"},
    {"/var/lib/flatpak/app/com.microsoft.Edge",
     "Microsoft Edge is installed as a Flatpak: it reads the host's policies in /etc/opt/edge at each start "
     "as long as it may see the host's /etc (a flatpak override can take that away); run: "
     "orvanthe-browser verify"},
    {"/snap/bin/firefox",
     "Firefox is installed as a snap: it reads the host's /etc/firefox/policies/policies.json, where the kit "
     "writes its policies; run: orvanthe-browser verify"},
    {"/var/lib/flatpak/app/org.mozilla.firefox",
     "Firefox is installed as a Flatpak: it cannot see the host's /etc and reads its policies.json from its "
     "systemconfig extension, so the kit writes its policies into {extension_dir}; run: orvanthe-browser verify",
     flatpakFirefoxPolicyDir,
     "Firefox is installed as a Flatpak: it reads policies only from its systemconfig extension, whose directory "
     "the kit does not know on this architecture; install a native package instead"},
};

}  // namespace

std::optional<std::string> findExe(const Env& env, const Browser& b) {
  // Exists can be unset. Nothing then counts as installed, so installedBrowsers returns an empty
  // list and launcherBrowser returns nothing.
  if (!env.Exists) return std::nullopt;
  // The order of Exes is an order of preference: with both /usr/bin/firefox and
  // /usr/bin/firefox-esr there, the first is returned.
  for (const std::string& exe : b.Exes) {
    if (env.Exists(exe)) return exe;
  }
  return std::nullopt;
}

std::vector<Browser> installedBrowsers(const Env& env) {
  std::vector<Browser> out;
  for (const Browser& b : AllBrowsers()) {
    if (findExe(env, b)) out.push_back(b);
  }
  return out;
}

std::optional<LauncherBrowser> launcherBrowser(const Env& env, const State& s) {
  // An unknown key gives null, and a known browser may lack its program; both fall through to the
  // table. With "brave" chosen but only chromium and firefox installed, chromium is returned.
  if (auto chosen = ByKey(s.Browser)) {
    if (auto exe = findExe(env, *chosen)) return LauncherBrowser{*chosen, *exe};
  }
  for (const Browser& b : AllBrowsers()) {
    if (auto exe = findExe(env, b)) return LauncherBrowser{b, *exe};
  }
  return std::nullopt;
}

std::vector<std::string> sandboxNotes(const Env& env) {
  std::vector<std::string> notes;
  for (const SandboxNote& n : kSandboxNotes) {
    if (!base::fs::exists(env.underRoot(n.path))) continue;
    std::string note(n.note);
    // Without a match, or without a function to fill it in, the note stays as written.
    if (const auto at = note.find("{extension_dir}"); at != std::string::npos && n.extensionDir) {
      const std::string dir = n.extensionDir(env.Arch);
      // 15 is the length of "{extension_dir}" and must change with it. An empty directory means
      // the architecture has no known name, and the whole note gives way to unknownArch, since its
      // advice would point nowhere.
      note = dir.empty() ? std::string(n.unknownArch) : note.replace(at, 15, dir);
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

}  // namespace reach
