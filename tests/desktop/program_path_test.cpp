#include "base/fs.h"
#include "desktop/program_path.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using base::fs::EntryInfo;
using base::fs::EntryKind;

constexpr EntryInfo kRootDir{0, 0755, EntryKind::Directory};
constexpr EntryInfo kRootFile{0, 0755, EntryKind::File};

// A look-up that shows every directory and the program file owned by root,
// mode 0755, except the entries given; it records what it was asked.
struct FakeTree {
  std::string exe;
  std::map<std::string, base::Result<EntryInfo>> entries;
  std::vector<std::string> asked;

  base::Result<EntryInfo> operator()(const std::string& p) {
    asked.push_back(p);
    if (auto it = entries.find(p); it != entries.end()) return it->second;
    return p == exe ? kRootFile : kRootDir;
  }
};

TEST(ProgramPathTest, Table) {
  struct Case {
    std::string name;
    std::string exe;
    std::map<std::string, base::Result<EntryInfo>> entries;
    std::string want;  ///< the reason; empty when the path is accepted
  };
  const Case cases[] = {
      {"the packaged program", "/usr/bin/orvanthe-browser", {}, ""},
      {"a blank", "/opt/My Kit/orvanthe-browser", {}, ""},
      {"a dollar sign", "/opt/a$HOME/orvanthe-browser", {}, ""},
      {"a percent sign", "/opt/100%n/orvanthe-browser", {}, ""},
      {"braces and letters outside ASCII", "/opt/kit{1,2}/é/orvanthe-browser", {}, ""},
      {"a sticky directory is no exception", "/srv/x/ob",
       {{"/srv", EntryInfo{0, 01777, EntryKind::Directory}}}, "/srv is writable by group or others (mode 1777)"},

      {"the file is not root's", "/opt/kit/ob", {{"/opt/kit/ob", EntryInfo{1000, 0755, EntryKind::File}}},
       "/opt/kit/ob is owned by user 1000, not by root"},
      {"a parent is not root's", "/opt/kit/ob", {{"/opt", EntryInfo{65534, 0755, EntryKind::Directory}}},
       "/opt is owned by user 65534, not by root"},
      {"the root directory is not root's", "/opt/kit/ob", {{"/", EntryInfo{1, 0755, EntryKind::Directory}}},
       "/ is owned by user 1, not by root"},
      {"the file is writable by others", "/opt/kit/ob", {{"/opt/kit/ob", EntryInfo{0, 0757, EntryKind::File}}},
       "/opt/kit/ob is writable by group or others (mode 0757)"},
      {"a group-writable parent", "/opt/kit/ob", {{"/opt/kit", EntryInfo{0, 0770, EntryKind::Directory}}},
       "/opt/kit is writable by group or others (mode 0770)"},
      {"an other-writable parent", "/opt/kit/ob", {{"/opt", EntryInfo{0, 0757, EntryKind::Directory}}},
       "/opt is writable by group or others (mode 0757)"},
      {"a link among the parents", "/opt/kit/ob", {{"/opt/kit", EntryInfo{0, 0777, EntryKind::Link}}},
       "/opt/kit is a symbolic link"},
      {"the program is a link", "/opt/kit/ob", {{"/opt/kit/ob", EntryInfo{0, 0777, EntryKind::Link}}},
       "/opt/kit/ob is a symbolic link"},
      {"the program is a directory", "/opt/kit/ob", {{"/opt/kit/ob", kRootDir}}, "/opt/kit/ob is not a regular file"},
      {"a parent is a file", "/opt/kit/ob", {{"/opt/kit", kRootFile}}, "/opt/kit is not a directory"},
      {"a parent cannot be looked at", "/opt/kit/ob",
       {{"/opt/kit", base::Result<EntryInfo>(base::Fail("lstat /opt/kit: Permission denied"))}},
       "/opt/kit cannot be checked (lstat /opt/kit: Permission denied)"},

      {"under /home", "/home/ann/bin/ob", {}, "it lies under /home, which the refresh service cannot see (ProtectHome=true)"},
      {"under /root", "/root/project/build/orvanthe-browser", {},
       "it lies under /root, which the refresh service cannot see (ProtectHome=true)"},
      {"under /run/user", "/run/user/1000/ob", {},
       "it lies under /run/user, which the refresh service cannot see (ProtectHome=true)"},
      {"under /tmp", "/tmp/ob", {}, "it lies under /tmp, which the refresh service cannot see (PrivateTmp=true)"},
      {"under /var/tmp", "/var/tmp/kit/ob", {},
       "it lies under /var/tmp, which the refresh service cannot see (PrivateTmp=true)"},
      {"a name that only begins like a hidden place", "/tmpkit/ob", {}, ""},
      {"a name that only begins like /run/user", "/run/users/ob", {}, ""},

      {"a double quote", "/opt/a\"b/ob", {}, "its path holds a double quote, which systemd will not run"},
      {"an apostrophe", "/opt/O'Brien/ob", {}, "its path holds an apostrophe, which systemd will not run"},
      {"a backslash", "/opt/a\\b/ob", {}, "its path holds a backslash, which systemd will not run"},
      {"a line feed", "/opt/a\nb/ob", {}, "its path holds a control character, which systemd will not run"},
      {"a tab", "/opt/a\tb/ob", {}, "its path holds a control character, which systemd will not run"},
      {"DEL", "/opt/a\x7f/ob", {}, "its path holds a control character, which systemd will not run"},
      {"a C1 control", "/opt/a\u0085/ob", {}, "its path holds a control character, which systemd will not run"},
      {"invalid UTF-8", "/opt/\xff/ob", {}, "its path is not valid UTF-8, which systemd will not run"},

      {"a relative path", "build/orvanthe-browser", {}, "it is not a plain absolute path"},
      {"a path with ..", "/opt/kit/../ob", {}, "it is not a plain absolute path"},
      {"an empty path", "", {}, "it is not a plain absolute path"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeTree tree{tc.exe, tc.entries, {}};
    const base::Status got = desktop::checkProgramPath(tc.exe, std::ref(tree));
    EXPECT_EQ(got ? std::string() : got.error().message, tc.want);
  }
}

TEST(ProgramPathTest, LooksAtEveryComponentFromTheTopDown) {
  FakeTree tree{"/opt/My Kit/bin/orvanthe-browser", {}, {}};
  ASSERT_TRUE(desktop::checkProgramPath(tree.exe, std::ref(tree)));
  EXPECT_EQ(tree.asked, (std::vector<std::string>{"/", "/opt", "/opt/My Kit", "/opt/My Kit/bin",
                                                    "/opt/My Kit/bin/orvanthe-browser"}));
}

}  // namespace
