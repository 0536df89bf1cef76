#include "desktop/program_path.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"

namespace desktop {
using base::fs::EntryInfo;
using base::fs::EntryKind;

namespace {

struct HiddenPlace {
  std::string_view dir;
  std::string_view setting;
};

// The places that the refresh service's sandbox hides, with the setting
// that hides each.
constexpr std::array<HiddenPlace, 5> kHiddenPlaces = {{{"/home", "ProtectHome"},
                                                       {"/root", "ProtectHome"},
                                                       {"/run/user", "ProtectHome"},
                                                       {"/tmp", "PrivateTmp"},
                                                       {"/var/tmp", "PrivateTmp"}}};

bool under(std::string_view path, std::string_view dir) {
  return path == dir || (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

// The name of the first character the unit or the script cannot carry, or
// nothing.
std::string_view forbiddenCharacter(std::string_view path) {
  for (char32_t c : base::DecodeUTF8(path)) {
    if (c == '"') return "a double quote";
    if (c == '\'') return "an apostrophe";
    if (c == '\\') return "a backslash";
    if (base::IsControl(c)) return "a control character";
  }
  return {};
}

// The paths from "/" down to exe itself: "/", "/opt", "/opt/kit", ...
std::vector<std::string> components(std::string_view exe) {
  std::vector<std::string> out{"/"};
  for (std::size_t slash = exe.find('/', 1); slash != std::string_view::npos; slash = exe.find('/', slash + 1))
    out.emplace_back(exe.substr(0, slash));
  out.emplace_back(exe);
  return out;
}

}  // namespace

base::Status checkProgramPath(std::string_view exe, const LstatFunc& lstat) {
  if (!base::ValidUTF8(exe)) return base::Fail("its path is not valid UTF-8, which systemd will not run");
  if (const std::string_view c = forbiddenCharacter(exe); !c.empty())
    return base::Fail(fmt::format("its path holds {}, which systemd will not run", c));
  if (exe.empty() || exe.front() != '/' || exe == "/" || base::fs::CleanPath(exe) != exe)
    return base::Fail("it is not a plain absolute path");
  for (const HiddenPlace& place : kHiddenPlaces) {
    if (under(exe, place.dir))
      return base::Fail(fmt::format("it lies under {}, which the refresh service cannot see ({}=true)", place.dir,
                                    place.setting));
  }
  if (!lstat) return base::Fail("there is no way to look at its directories");
  const std::vector<std::string> parts = components(exe);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    const bool last = i + 1 == parts.size();
    const base::Result<EntryInfo> info = lstat(p);
    if (!info) return base::Fail(fmt::format("{} cannot be checked ({})", p, info.error().message));
    if (info->kind == EntryKind::Link) return base::Fail(fmt::format("{} is a symbolic link", p));
    if (last && info->kind != EntryKind::File) return base::Fail(fmt::format("{} is not a regular file", p));
    if (!last && info->kind != EntryKind::Directory) return base::Fail(fmt::format("{} is not a directory", p));
    if (info->uid != 0) return base::Fail(fmt::format("{} is owned by user {}, not by root", p, info->uid));
    if (info->mode & 022)
      return base::Fail(fmt::format("{} is writable by group or others (mode {:04o})", p, info->mode & 07777));
  }
  return base::Ok();
}

}  // namespace desktop
