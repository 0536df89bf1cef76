#include "kit/env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "build_settings.h"
#include "logx/logger.h"

namespace kit {

URLs DefaultURLs() {
  const std::string manifest = fmt::format("https://{}/download/manifest.json", build::kDownloadHost);
  return URLs{fmt::format("https://{}/mail/ovb/config/", build::kMailHost), manifest, manifest + ".sig"};
}

std::string kitFile(std::string_view name) { return fmt::format("{}/{}", kStateDir, name); }

std::string unsafeKitDir(std::string_view what) {
  return fmt::format("{}; only a directory that root alone may change can hold the kit's lock, state and setup "
                     "code, so nothing was changed (make it a directory owned by root with mode 0755, or remove "
                     "it, and run the command again)",
                     what);
}

std::string Env::underRoot(std::string_view systemPath) const {
  return base::fs::CleanPath(Root + "/" + std::string(systemPath));
}

std::string Env::stateDir() const { return underRoot(kStateDir); }

std::string Env::path(std::string_view name) const {
  return base::fs::CleanPath(stateDir() + "/" + std::string(name));
}

namespace {

// What makes a kit directory unfit, or nothing. The kit directory holds the
// lock, the state that says what uninstall removes, and the setup code.
// Whoever may change it could hold the lock, or record any path for root's
// uninstall to delete: so it must be a real directory (a link would lead
// the kit's files elsewhere), the effective user's (root's on a real
// machine) and writable by nobody else.
std::optional<std::string> unfit(const base::fs::EntryInfo& e) {
  if (e.kind == base::fs::EntryKind::Link) return unsafeKitDir("it is a symbolic link");
  if (e.kind != base::fs::EntryKind::Directory) return unsafeKitDir("it is not a directory");
  if (e.uid != ::geteuid()) {
    return unsafeKitDir(fmt::format("it is owned by user {}, not {}", e.uid,
                                    ::geteuid() == 0 ? std::string("root") : fmt::format("user {}", ::geteuid())));
  }
  if ((e.mode & 022) != 0) return unsafeKitDir(fmt::format("it is writable by group or others (mode {:04o})", e.mode));
  return std::nullopt;
}

}  // namespace

base::Status Env::checkStateDir() const {
  const base::fs::Lookup e = base::fs::lstat(stateDir());
  if (!e) return base::Ok();
  if (auto wrong = unfit(*e)) return base::Fail(*wrong);
  return base::Ok();
}

// The mode is set through the opened directory, never through a link.
base::Status Env::ensureStateDir() const {
  if (auto r = checkStateDir(); !r) return r;
  const std::string dir = stateDir();
  if (auto r = base::fs::mkdirAll(dir); !r) return r;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return base::Fail(unsafeKitDir("it is a symbolic link"));
    if (err == ENOTDIR) return base::Fail(unsafeKitDir("it is not a directory"));
    return base::Fail(base::fs::SysError("open", dir, err));
  }
  const base::fs::Lookup st = base::fs::fstat(fd);
  std::optional<std::string> wrong = st ? unfit(*st) : base::fs::SysError("stat", dir, st.error());
  if (!wrong && ::fchmod(fd, 0755) != 0) wrong = base::fs::SysError("chmod", dir, errno);
  ::close(fd);
  if (wrong) return base::Fail(*wrong);
  return base::Ok();
}

base::Result<std::vector<std::string>> Env::ensureDir(std::string_view systemDir) const {
  std::vector<std::string> created;
  std::string d = base::fs::CleanPath(systemDir);
  while (d != "/" && d != "." && !d.empty()) {
    if (base::fs::exists(underRoot(d))) break;
    created.insert(created.begin(), d);
    const std::size_t slash = d.find_last_of('/');
    if (slash == std::string::npos) break;
    d = slash == 0 ? "/" : d.substr(0, slash);
  }
  if (auto r = base::fs::mkdirAll(underRoot(systemDir)); !r) return base::Fail(r.error());
  return created;
}

logx::Logger Env::logger() const { return logx::New(path(kLogFile), Now, Stdout); }

void Env::fail(const std::string& title, const std::string& message) const {
  if (Stderr) Stderr(fmt::format("{}: {}\n", title, message));
  if (Notify) Notify(title, message);
}

std::string Env::userAgent() const { return fmt::format("OrvantheBrowser/{} (Linux)", Version); }

bool needRoot(const Env& env, std::string_view command) {
  if (!env.IsRoot || env.IsRoot()) return true;
  if (env.Stderr) env.Stderr(fmt::format("{} needs root: run it with sudo.\n", command));
  return false;
}

void FillDefaults(Env& env) {
  if (!env.Now) env.Now = [] { return std::chrono::system_clock::now(); };
  if (!env.Sleep) env.Sleep = [](Duration d) { std::this_thread::sleep_for(d); };
  if (!env.Stdout) env.Stdout = [](std::string_view) {};
  if (!env.Stderr) env.Stderr = [](std::string_view) {};
  if (env.Root.empty()) env.Root = "/";
  if (!env.TempDir) {
    env.TempDir = [] {
      const char* t = std::getenv("TMPDIR");
      return std::string(t && *t ? t : "/tmp");
    };
  }
  if (!env.Exists) env.Exists = [](const std::string&) { return false; };
  if (!env.IsRoot) env.IsRoot = [] { return false; };
  // Without a way to look, nothing counts as safe: setup refuses.
  if (!env.Lstat) {
    env.Lstat = [](const std::string& path) -> base::Result<EntryInfo> {
      return base::Fail("lstat " + path + ": no way to look at it");
    };
  }
  if (!env.Interactive) env.Interactive = [] { return false; };
  if (!env.HostName) env.HostName = [] { return std::string(); };
  if (env.Arch.empty()) env.Arch = "unknown";
  if (!env.HideArg) env.HideArg = [](std::size_t) {};
  if (!env.ReadSecret) {
    env.ReadSecret = [](std::string_view) -> base::Result<std::string> {
      return base::Fail("no standard input to read from");
    };
  }
}

}  // namespace kit
