// The launch command that the two desktop launchers run as the desktop user:
// the managed browser, a disposable private profile, or the plain browser of
// a switched-off client.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "browser/browser.h"
#include "linuxkit/browsers.h"
#include "linuxkit/commands.h"
#include "linuxkit/flags.h"
#include "linuxkit/state.h"
#include "linuxkit/storage.h"

namespace linuxkit {
namespace {

constexpr std::string_view kPrivatePrefix = "ovb-private-";
constexpr int kRemoveTries = 40;
constexpr Duration kRemovePause{500};
constexpr std::chrono::hours kPrivateMaxAge{72};

int removeTreeAt(int parent, const char* name);

// Removes everything inside the directory open on fd, and closes fd. Gives 0
// or the first errno.
int emptyDirectory(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int first = 0;
  for (const std::string& n : names) {
    const int err = removeTreeAt(::dirfd(dir), n.c_str());
    if (err && !first) first = err;
  }
  ::closedir(dir);
  return first;
}

// Removes the entry name of the open directory parent and, for a directory,
// everything below it. Links are removed, never followed, and each directory
// is opened relative to its parent, so that a link swapped in while the tree
// is removed cannot lead outside it. Gives 0 or the first errno.
int removeTreeAt(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  const int first = emptyDirectory(fd);
  if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  return first ? first : errno;
}

// Removes a path with everything below it; a missing path counts as removed.
bool removeTree(const std::string& path) {
  const std::string clean = CleanPath(path);
  const std::size_t slash = clean.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : clean.substr(0, slash));
  const std::string name = slash == std::string::npos ? clean : clean.substr(slash + 1);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const int err = removeTreeAt(fd, name.c_str());
  ::close(fd);
  return err == 0;
}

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
  std::string dir = CleanPath(env.TempDir() + "/" + std::string(kPrivatePrefix) + "XXXXXX");
  // mkdtemp makes a new directory of a unique name with mode 0700.
  if (!::mkdtemp(dir.data())) {
    env.fail(std::string(kTitle), "Could not create a temporary profile: " + SysError("mkdtemp", dir, errno));
    return Exit::Failure;
  }
  const base::Result<int> ran = env.Proc->Run(lb.exe, browser::PrivateArgs(dir), Duration{0});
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
  const std::string* configFlag = fs.String("config", "", "configuration file to read (default: the installed one)");
  if (fs.Parse(Args(args.begin() + 1, args.end())) != FlagSet::Outcome::Ok) return std::unexpected(Exit::Usage);
  // A left-over word ends the command too, named only when it looks like a
  // misplaced option.
  if (!noOptionLeftOver(env, line, fs.Args()) || !fs.Args().empty()) return std::unexpected(Exit::Usage);
  LaunchOptions o;
  o.privateMode = args[0] == "private";
  if (fs.Given("config")) o.configFile = *configFlag;
  return o;
}

Exit runLaunch(const Env& env, const LaunchOptions& o) {
  const LoadedState loaded = loadState(env);
  if (loaded.error || loaded.state.Browser.empty()) {
    env.fail(std::string(kTitle),
             fmt::format("{} is not set up on this machine. Run: sudo {} setup XXXX-XXXX-XXXX", kTitle, kProgram));
    return Exit::Failure;
  }
  const std::optional<LauncherBrowser> lb = launcherBrowser(env, loaded.state);
  if (!lb) {
    env.fail(std::string(kTitle),
             "No supported browser was found on this machine. Install Google Chrome, Chromium, Microsoft Edge or "
             "Brave from a .deb or .rpm package (snap and Flatpak builds do not read the managed settings).");
    return Exit::NoBrowser;
  }
  if (loaded.state.Lifecycle.Off)
    return startDetached(env, *lb, browser::PlainArgs(lb->browser.Store, o.privateMode));
  if (!o.privateMode) return startDetached(env, *lb, browser::WorkArgs(webmail(env, o.configFile)));
  return launchPrivate(env, *lb);
}

bool removeAllRetry(const Env& env, const std::string& dir) {
  for (int i = 0; i < kRemoveTries; ++i) {
    if (removeTree(dir)) return true;
    env.Sleep(kRemovePause);
  }
  return false;
}

void sweepOldPrivateDirs(const Env& env) {
  const std::string tmp = env.TempDir();
  const int tmpFd = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tmpFd < 0) return;
  std::vector<std::string> names;
  if (DIR* dir = ::fdopendir(::fcntl(tmpFd, F_DUPFD_CLOEXEC, 0))) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n.starts_with(kPrivatePrefix)) names.emplace_back(n);
    }
    ::closedir(dir);
  }
  const Time cutoff = env.Now() - kPrivateMaxAge;
  const uid_t me = ::geteuid();
  for (const std::string& n : names) {
    // The temporary directory is shared: only a directory of the caller's
    // own goes, judged on the opened directory itself (a link is not
    // opened), and emptied through that descriptor.
    const int fd = ::openat(tmpFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != me) {
      ::close(fd);
      continue;
    }
    const Time modified{std::chrono::duration_cast<Time::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                   std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
    if (modified > cutoff) {
      ::close(fd);
      continue;
    }
    emptyDirectory(fd);
    // The name goes only while it still names the directory emptied.
    struct stat named {};
    if (::fstatat(tmpFd, n.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino)
      ::unlinkat(tmpFd, n.c_str(), AT_REMOVEDIR);
  }
  ::close(tmpFd);
}

}  // namespace linuxkit
