// The launch command that the two desktop launchers run as the desktop user:
// the managed browser, a disposable private profile, or the plain browser of
// a switched-off client.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "browser/browser.h"
#include "commands/commands.h"
#include "commands/flags.h"
#include "kit/client_config.h"
#include "kit/env.h"
#include "kit/hints.h"
#include "kit/state.h"
#include "reach/browsers.h"

namespace commands {
using kit::Duration;
using kit::Env;
using kit::kProgram;
using kit::kTitle;
using kit::LoadedState;
using kit::loadState;
using kit::loadStoredConfig;
using kit::readConfigFile;
using reach::LauncherBrowser;
using reach::launcherBrowser;

namespace {

constexpr std::string_view kPrivatePrefix = "ovb-private-";
constexpr int kRemoveTries = 40;
constexpr Duration kRemovePause{500};
constexpr std::chrono::hours kPrivateMaxAge{72};

// The webmail address of the configuration file given, or of the installed
// one; empty when it cannot be read or is not valid.
std::string webmail(const Env& env, const std::optional<std::string>& file) {
  if (file) {
    auto c = readConfigFile(*file);
    return c ? c->Webmail : "";
  }
  const std::optional<config::Config> c = loadStoredConfig(env);
  return c ? c->Webmail : "";
}

// Runs the browser on a new private profile and deletes the profile after it.
Exit launchPrivate(const Env& env, const LauncherBrowser& lb) {
  sweepOldPrivateDirs(env);
  // A new directory of a unique name with mode 0700.
  const auto made =
      base::fs::makeTempDir(base::fs::CleanPath(env.TempDir() + "/" + std::string(kPrivatePrefix) + "XXXXXX"));
  if (!made) {
    env.fail(std::string(kTitle), "Could not create a temporary profile: " + made.error().message);
    return Exit::Failure;
  }
  const std::string& dir = *made;
  const base::Result<int> ran = env.Proc->Run(lb.exe, browser::PrivateArgs(lb.browser.Store, dir), Duration{0});
  if (!removeAllRetry(env, dir)) env.Stderr(fmt::format("could not delete {} yet\n", dir));
  if (!ran) {
    env.fail(std::string(kTitle), fmt::format("Could not start {}: {}", lb.browser.Title, ran.error().message));
    return Exit::Failure;
  }
  return Exit::Ok;
}

Exit startDetached(const Env& env, const LauncherBrowser& lb, const std::vector<std::string>& args) {
  if (auto r = env.Proc->Start(lb.exe, args); !r) {
    env.fail(std::string(kTitle), fmt::format("Could not start {}: {}", lb.browser.Title, r.error().message));
    return Exit::Failure;
  }
  return Exit::Ok;
}

}  // namespace

Parsed<LaunchOptions> parseLaunch(const Env& env, const Args& args) {
  const CommandLine line{"launch", fmt::format("usage: {} launch work|private [--config <file>]\n", kProgram),
                         "other words"};
  if (args.empty() || (args[0] != "work" && args[0] != "private")) {
    env.Stderr(line.usage);
    return std::unexpected(Exit::Usage);
  }
  FlagSet fs = flags(env, "launch");
  const std::string* configFlag = fs.stringFlag("config", "", "configuration file to read (default: the installed one)");
  if (fs.parse(Args(args.begin() + 1, args.end())) != FlagSet::Outcome::Ok) return std::unexpected(Exit::Usage);
  // A left-over word ends the command too, named only when it looks like a
  // misplaced option.
  if (!noOptionLeftOver(env, line, fs.args()) || !fs.args().empty()) return std::unexpected(Exit::Usage);
  LaunchOptions o;
  o.privateMode = args[0] == "private";
  if (fs.given("config")) o.configFile = *configFlag;
  return o;
}

Exit runLaunch(const Env& env, const LaunchOptions& o) {
  const LoadedState loaded = loadState(env);
  if (loaded.error || loaded.state.Browser.empty()) {
    env.fail(std::string(kTitle),
             fmt::format("{} is not set up on this machine; {}", kTitle, kit::kSetupHint));
    return Exit::Failure;
  }
  const std::optional<LauncherBrowser> lb = launcherBrowser(env, loaded.state);
  if (!lb) {
    env.fail(std::string(kTitle),
             "No supported browser was found on this machine. Install Google Chrome, Chromium, Microsoft Edge, "
             "Brave or Firefox from a .deb or .rpm package (snap and Flatpak builds do not read the managed "
             "settings).");
    return Exit::NoBrowser;
  }
  if (loaded.state.Lifecycle.Off)
    return startDetached(env, *lb, browser::PlainArgs(lb->browser.Store, o.privateMode));
  if (!o.privateMode) return startDetached(env, *lb, browser::WorkArgs(lb->browser.Store, webmail(env, o.configFile)));
  return launchPrivate(env, *lb);
}

bool removeAllRetry(const Env& env, const std::string& dir) {
  for (int i = 0; i < kRemoveTries; ++i) {
    if (base::fs::removeTree(dir)) return true;
    env.Sleep(kRemovePause);
  }
  return false;
}

void sweepOldPrivateDirs(const Env& env) {
  base::fs::removeOwnDirs(env.TempDir(), kPrivatePrefix, env.Now() - kPrivateMaxAge);
}

}  // namespace commands
