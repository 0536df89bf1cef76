// Whether a Flatpak application may see the host's /etc, where the Flathub
// builds of Chrome, Edge and Brave find the host's managed policies: its
// metadata grants file-system access, and the system's and each user's
// overrides may take it away again.

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "kit/env.h"
#include "reach/reach.h"

namespace reach {
using kit::Env;

namespace {

// The file-system permissions that include the host's /etc.
constexpr std::string_view kHostEtc[] = {"host", "host-etc", "/etc"};

// The entries of "filesystems" in the [Context] group of a Flatpak key file
// (metadata or override), e.g. "host-etc", "!host", "xdg-download:ro".
std::vector<std::string> contextFilesystems(std::string_view keyfile) {
  std::vector<std::string> out;
  bool inContext = false;
  std::size_t pos = 0;
  while (pos < keyfile.size()) {
    std::size_t end = keyfile.find('\n', pos);
    if (end == std::string_view::npos) end = keyfile.size();
    const std::string line = base::TrimSpace(keyfile.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inContext = line == "[Context]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!inContext || eq == std::string::npos || base::TrimSpace(line.substr(0, eq)) != "filesystems") continue;
    out.clear();  // a later line of the same key wins, as in GLib
    std::string_view value = std::string_view(line).substr(eq + 1);
    while (!value.empty()) {
      const std::size_t semi = value.find(';');
      const std::string entry = base::TrimSpace(value.substr(0, semi));
      if (!entry.empty()) out.push_back(entry);
      if (semi == std::string_view::npos) break;
      value.remove_prefix(semi + 1);
    }
  }
  return out;
}

// The most the kit reads of a Flatpak key file; real ones are a few KiB.
constexpr std::size_t kMaxKeyFileSize = 1024 * 1024;

// One permission file as found: absent, present but not readable here (a
// home that only its user and root may enter), not read because it is no
// regular file or too large (a user may place anything in a home), or its
// text.
struct Layer {
  enum { Absent, Unreadable, Skipped, Read } state = Absent;
  std::string text;  ///< Read: the file; Skipped: why, in plain words
};

// A user may put a named pipe, a link to /dev/zero or to a file only root
// may read, or a sparse file of gigabytes where the overrides go: none of
// them is opened or read whole.
Layer readLayer(const Env& env, const std::string& systemPath) {
  auto text = base::fs::readUntrusted(env.underRoot(systemPath), kMaxKeyFileSize);
  if (text) return {Layer::Read, std::move(*text)};
  switch (text.error().why) {
    case base::fs::Skip::Missing:
      return {Layer::Absent, {}};
    case base::fs::Skip::Unreadable:
      return {Layer::Unreadable, {}};
    default:
      return {Layer::Skipped, text.error().words()};
  }
}

// A permission file that verify did not read: whether the Flatpak sees the
// host's /etc is not known. whose names the users it applies to.
Finding notRead(const std::string& app, const std::string& path, const Layer& layer, std::string_view whose) {
  return {"unchecked",
          fmt::format("{} {}; verify does not read it, so whether the Flatpak {} may see the host's /etc{} is not "
                      "known",
                      base::Quote(path), layer.text, app, whose),
          path, "", std::nullopt};
}

// What the layers read so far say about each permission that includes /etc,
// and which file said it last.
class HostEtcAccess {
 public:
  void apply(const std::string& keyfile, const std::string& path) {
    for (std::string entry : contextFilesystems(keyfile)) {
      const bool removed = entry.front() == '!';
      if (removed) entry.erase(0, 1);
      // A mode or reset suffix (":ro", ":reset") does not change what is seen.
      if (const std::size_t colon = entry.find(':'); colon != std::string::npos) entry.resize(colon);
      if (std::find(std::begin(kHostEtc), std::end(kHostEtc), entry) == std::end(kHostEtc)) continue;
      granted_[entry] = {!removed, path, removed ? "!" + entry : entry};
    }
  }

  bool sees() const {
    return std::any_of(granted_.begin(), granted_.end(), [](const auto& g) { return g.second.granted; });
  }

  // The file that last took one of the permissions away, and the entry.
  std::pair<std::string, std::string> remover() const {
    for (const auto& [name, g] : granted_) {
      if (!g.granted) return {g.by, g.entry};
    }
    return {};
  }

 private:
  struct Grant {
    bool granted = false;
    std::string by;
    std::string entry;
  };
  std::map<std::string, Grant> granted_;
};

// The homes whose Flatpak overrides apply to their users: root's and each
// directory of /home.
std::vector<std::string> homes(const Env& env) {
  std::vector<std::string> out{"/root"};
  if (DIR* d = ::opendir(env.underRoot("/home").c_str())) {
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (base::fs::isDir(env.underRoot("/home/" + n))) out.push_back("/home/" + n);
    }
  }
  return out;
}

Finding removedBy(const std::string& app, const HostEtcAccess& access, std::string_view whose) {
  const auto [file, entry] = access.remover();
  if (file.empty()) {
    return {"sandbox",
            fmt::format("the Flatpak {} may not see the host's /etc{} (its permissions grant none of host, host-etc "
                        "or /etc), so it does not read the host's policies",
                        app, whose),
            "", "", std::nullopt};
  }
  return {"sandbox",
          fmt::format("the Flatpak {} may not see the host's /etc{}: {} takes it away ({}), so it does not read the "
                      "host's policies (flatpak override --reset {} undoes an override)",
                      app, whose, base::Quote(file), entry, app),
          file, "", std::nullopt};
}

}  // namespace

void checkFlatpakHostEtc(const Env& env, const std::string& app, std::vector<Finding>& problems,
                         std::vector<Finding>& notes) {
  const std::string metadata = fmt::format("/var/lib/flatpak/app/{}/current/active/metadata", app);
  const Layer meta = readLayer(env, metadata);
  if (meta.state != Layer::Read) {
    problems.push_back({"sandbox",
                        fmt::format("the permissions of the Flatpak {} ({}) cannot be read{}, so whether it sees the "
                                    "host's policies is unknown",
                                    app, metadata, meta.state == Layer::Skipped ? ": it " + meta.text : ""),
                        metadata, "", std::nullopt});
    return;
  }
  HostEtcAccess system;
  system.apply(meta.text, metadata);
  for (const std::string& path : {std::string("/var/lib/flatpak/overrides/global"),
                                  fmt::format("/var/lib/flatpak/overrides/{}", app)}) {
    const Layer l = readLayer(env, path);
    if (l.state == Layer::Read) {
      system.apply(l.text, path);
    } else if (l.state == Layer::Skipped) {
      problems.push_back(notRead(app, path, l, ""));
    } else if (l.state == Layer::Unreadable) {
      notes.push_back({"unchecked",
                       fmt::format("{} cannot be read here; run verify as root to check it", path), path, "",
                       std::nullopt});
    }
  }
  if (!system.sees()) {
    problems.push_back(removedBy(app, system, ""));
    return;
  }
  for (const std::string& home : homes(env)) {
    // A home's name comes from the listing of /home: quoted in messages.
    const std::string whose = fmt::format(" for the user of {}", base::Quote(home));
    HostEtcAccess user = system;
    bool unreadable = false;
    for (const std::string& path : {fmt::format("{}/.local/share/flatpak/overrides/global", home),
                                    fmt::format("{}/.local/share/flatpak/overrides/{}", home, app)}) {
      const Layer l = readLayer(env, path);
      if (l.state == Layer::Read) user.apply(l.text, path);
      if (l.state == Layer::Skipped) problems.push_back(notRead(app, path, l, whose));
      unreadable = unreadable || l.state == Layer::Unreadable;
    }
    if (!user.sees()) {
      problems.push_back(removedBy(app, user, whose));
    } else if (unreadable) {
      notes.push_back({"unchecked",
                       fmt::format("the Flatpak overrides in {} cannot be read here; run verify as root to check "
                                   "them",
                                   base::Quote(home)),
                       home, "", std::nullopt});
    }
  }
}

}  // namespace reach
