// The launch command with the real process runner and fake browsers: small
// shell scripts that record their arguments, reached through the table's
// program paths.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "config/docs.h"
#include "host/env_linux.h"
#include "kit/env.h"
#include "kit/state.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kEdge = "/usr/bin/microsoft-edge";
constexpr const char* kNotSetUp =
    "Orvanthe Browser is not set up on this machine; run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the "
    "client's setup code";
constexpr const char* kNoBrowser =
    "No supported browser was found on this machine. Install Google Chrome, Chromium, Microsoft Edge, Brave or "
    "Firefox from a .deb or .rpm package (snap and Flatpak builds do not read the managed settings).";

// Runs the fake browser script in place of a program of the browser table,
// through the real runner, and notes which of Run and Start was used.
class ScriptRunner : public kit::ProcessRunner {
 public:
  std::map<std::string, std::string> scripts;  ///< table path -> script
  Strings calls;                               ///< "Run /usr/bin/chromium", "Start ..."

  base::Result<int> Run(const std::string& name, const Strings& args, kit::Duration limit) override {
    calls.push_back("Run " + name);
    return real_.Run(script(name), args, limit);
  }
  base::Status Start(const std::string& name, const Strings& args) override {
    calls.push_back("Start " + name);
    return real_.Start(script(name), args);
  }

 private:
  std::string script(const std::string& name) const {
    auto it = scripts.find(name);
    return it == scripts.end() ? name : it->second;
  }
  host::Runner real_;
};

// Writes lines to a file, each followed by a line feed.
std::string joinLines(const Strings& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

struct LaunchEnv {
  TestEnv t;
  std::shared_ptr<ScriptRunner> runner = std::make_shared<ScriptRunner>();
  std::vector<kit::Duration> sleeps;
  std::string record;  ///< the arguments of the last browser run, one a line
  std::string seen;    ///< what the browser saw of its profile directory

  explicit LaunchEnv(const std::string& browserKey = "chromium") {
    t.env.Proc = runner;
    t.env.Sleep = [this](kit::Duration d) { sleeps.push_back(d); };
    record = t.root.path() + "/browser-args";
    seen = t.root.path() + "/browser-saw";
    addBrowser(kChromium);
    addBrowser(kEdge);
    kit::State s;
    s.Browser = browserKey;
    s.ShortcutName = "Acme";
    save(s);
  }

  // A fake browser for a table path: records its arguments and, for a
  // private profile, whether the directory exists and its mode. Optional
  // extra shell lines run before it records.
  void addBrowser(const std::string& tablePath, const std::string& extra = "") {
    const std::string script = t.root.path() + "/fake" + tablePath;
    WriteFile(script,
              "#!/bin/sh\n"
              "case \"$1\" in\n"
              "  --user-data-dir=*) d=\"${1#--user-data-dir=}\" ;;\n"
              "  --profile) d=\"$2\" ;;\n"
              "  *) d= ;;\n"
              "esac\n"
              "if [ -n \"$d\" ]; then { [ -d \"$d\" ] && echo exists; stat -c %a \"$d\"; } > '" + seen + "'; fi\n" +
                  extra +
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".tmp'\n"
              "mv '" + record + ".tmp' '" + record + "'\n",
              0755);
    runner->scripts[tablePath] = script;
    t.programs.insert(tablePath);
  }

  void save(const kit::State& s) {
    ASSERT_TRUE(t.env.ensureStateDir());
    ASSERT_TRUE(kit::saveState(t.env, s));
  }

  int launch(const Strings& args) {
    Strings all{"launch"};
    all.insert(all.end(), args.begin(), args.end());
    return t.run(all);
  }

  // The recorded arguments, waiting for a detached browser to write them.
  std::string recorded() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!PathExists(record) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return PathExists(record) ? ReadFile(record) : "<browser never ran>";
  }

  Strings privateDirs() const {
    Strings out;
    for (const auto& e : fs::directory_iterator(t.env.TempDir()))
      if (e.path().filename().string().starts_with("ovb-private-")) out.push_back(e.path().string());
    return out;
  }
};

std::string webmailOf(const std::string& doc) { return config::Parse(doc)->Webmail; }

// The lines of a text, without their line feeds.
Strings LinesOf(const std::string& text) {
  Strings out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

TEST(LaunchTest, WorkStartsTheBrowserWithTheWebmailWhenThereIsOne) {
  const std::string installed = configtest::Doc();
  const std::string other =
      configtest::Doc({{"webmail", configtest::Str("https://" + configtest::MailHost() + "/mail/other")}});
  struct Case {
    std::string name;
    std::string installedConfig;  ///< config.json, or empty for none
    Strings extraArgs;
    std::string want;
  };
  const Case cases[] = {
      {"installed configuration", installed, {}, joinLines({"--profile-directory=Default", webmailOf(installed)})},
      {"no configuration", "", {}, joinLines({"--profile-directory=Default"})},
      {"invalid installed configuration", "{\"v\": 2}", {}, joinLines({"--profile-directory=Default"})},
      {"--config file", installed, {"--config", "OTHER"},
       joinLines({"--profile-directory=Default", webmailOf(other)})},
      {"unreadable --config file", installed, {"--config", "/nonexistent/config.json"},
       joinLines({"--profile-directory=Default"})},
      {"invalid --config file", installed, {"--config=INVALID"}, joinLines({"--profile-directory=Default"})},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LaunchEnv e;
    if (!tc.installedConfig.empty()) WriteFile(e.t.env.path("config.json"), tc.installedConfig);
    WriteFile(e.t.root.path() + "/other.json", other);
    WriteFile(e.t.root.path() + "/invalid.json", "not json");
    Strings args{"work"};
    for (std::string a : tc.extraArgs) {
      if (a == "OTHER") a = e.t.root.path() + "/other.json";
      if (a == "--config=INVALID") a = "--config=" + e.t.root.path() + "/invalid.json";
      args.push_back(a);
    }
    EXPECT_EQ(e.launch(args), 0);
    EXPECT_EQ(e.recorded(), tc.want);
    EXPECT_EQ(e.runner->calls, Strings{"Start /usr/bin/chromium"});
    EXPECT_EQ(e.t.err, "");
    EXPECT_TRUE(e.t.notifications.empty());
    EXPECT_EQ(e.privateDirs(), Strings{});
  }
}

TEST(LaunchTest, PrivateRunsAFreshProfileAndDeletesItAfterwards) {
  for (const bool withOption : {false, true}) {
    SCOPED_TRACE(withOption ? "with --config, which private ignores" : "plain");
    LaunchEnv e;
    // The browser takes a moment: launch must wait for it.
    e.addBrowser(kChromium, "sleep 0.3\n");
    Strings args{"private"};
    if (withOption) args.insert(args.end(), {"--config", "/nonexistent.json"});
    EXPECT_EQ(e.launch(args), 0);
    ASSERT_TRUE(PathExists(e.record)) << "launch returned before the browser exited";
    const std::string got = ReadFile(e.record);
    const std::string prefix = "--user-data-dir=" + e.t.env.TempDir() + "/ovb-private-";
    ASSERT_EQ(got.rfind(prefix, 0), 0u) << got;
    const std::string dir = got.substr(16, got.find('\n') - 16);
    EXPECT_EQ(dir.size(), prefix.size() - 16 + 6);
    EXPECT_EQ(got, joinLines({"--user-data-dir=" + dir, "--no-first-run", "--no-default-browser-check",
                              "--disable-background-mode"}));
    EXPECT_EQ(ReadFile(e.seen), "exists\n700\n");
    EXPECT_FALSE(PathExists(dir));
    EXPECT_EQ(e.runner->calls, Strings{"Run /usr/bin/chromium"});
    EXPECT_EQ(e.t.err, "");
    EXPECT_TRUE(e.sleeps.empty());
  }
}

TEST(LaunchTest, EachPrivateLaunchGetsANewDirectory) {
  LaunchEnv e;
  ASSERT_EQ(e.launch({"private"}), 0);
  const std::string first = ReadFile(e.record);
  fs::remove(e.record);
  ASSERT_EQ(e.launch({"private"}), 0);
  EXPECT_NE(ReadFile(e.record), first);
}

TEST(LaunchTest, ASwitchedOffClientGetsThePlainBrowser) {
  struct Case {
    std::string name;
    std::string browser;
    std::string mode;
    std::string want;
    std::string call;
  };
  const Case cases[] = {
      {"work", "chromium", "work", "", "Start /usr/bin/chromium"},
      {"private", "chromium", "private", "--incognito\n", "Start /usr/bin/chromium"},
      {"private in Edge", "edge", "private", "--inprivate\n", "Start /usr/bin/microsoft-edge"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LaunchEnv e(tc.browser);
    kit::State s;
    s.Browser = tc.browser;
    s.Lifecycle.Off = true;
    e.save(s);
    WriteFile(e.t.env.path("config.json"), configtest::Doc());
    EXPECT_EQ(e.launch({tc.mode}), 0);
    EXPECT_EQ(e.recorded(), tc.want);
    EXPECT_EQ(e.runner->calls, Strings{tc.call});
    EXPECT_EQ(e.privateDirs(), Strings{});
    EXPECT_EQ(e.t.err, "");
  }
}

// Firefox opens where none of the Chromium family is installed (the state
// still names the browser chosen at setup): the webmail alone for work, a
// new instance on a fresh profile for private, waited for and deleted, and
// a private window for a switched-off client.
TEST(LaunchTest, FirefoxWhereNoneOfTheFourIsInstalled) {
  constexpr const char* kFirefox = "/usr/bin/firefox-esr";
  const std::string config = configtest::Doc();
  struct Case {
    std::string name;
    std::string mode;
    bool off;
    std::string call;
    std::function<void(const LaunchEnv&, const std::string& got)> check;
  };
  const Case cases[] = {
      {"work", "work", false, "Start /usr/bin/firefox-esr",
       [&](const LaunchEnv&, const std::string& got) { EXPECT_EQ(got, joinLines({webmailOf(config)})); }},
      {"private", "private", false, "Run /usr/bin/firefox-esr",
       [](const LaunchEnv& e, const std::string& got) {
         const std::string prefix = "--profile\n" + e.t.env.TempDir() + "/ovb-private-";
         ASSERT_EQ(got.rfind(prefix, 0), 0u) << got;
         const std::string dir = LinesOf(got)[1];
         EXPECT_EQ(got, joinLines({"--profile", dir, "--no-remote", "--new-instance"}));
         EXPECT_EQ(ReadFile(e.seen), "exists\n700\n");
         EXPECT_FALSE(PathExists(dir));
       }},
      {"work, switched off", "work", true, "Start /usr/bin/firefox-esr",
       [](const LaunchEnv&, const std::string& got) { EXPECT_EQ(got, ""); }},
      {"private, switched off", "private", true, "Start /usr/bin/firefox-esr",
       [](const LaunchEnv&, const std::string& got) { EXPECT_EQ(got, "--private-window\n"); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LaunchEnv e("chrome");
    e.t.programs.clear();
    e.addBrowser(kFirefox);
    kit::State s;
    s.Browser = "chrome";
    s.Lifecycle.Off = tc.off;
    e.save(s);
    WriteFile(e.t.env.path("config.json"), config);
    EXPECT_EQ(e.launch({tc.mode}), 0);
    tc.check(e, e.recorded());
    EXPECT_EQ(e.runner->calls, Strings{tc.call});
    EXPECT_EQ(e.privateDirs(), Strings{});
    EXPECT_EQ(e.t.err, "");
  }
}

TEST(LaunchTest, FailuresGiveAMessageANotificationAndTheirExitCode) {
  struct Case {
    std::string name;
    std::function<void(LaunchEnv&)> arrange;
    std::string mode;
    int want;
    std::string message;
  };
  const Case cases[] = {
      {"no state", [](LaunchEnv& e) { fs::remove(e.t.env.path("state.json")); }, "work", 1, kNotSetUp},
      {"damaged state", [](LaunchEnv& e) { WriteFile(e.t.env.path("state.json"), "{"); }, "private", 1, kNotSetUp},
      {"no chosen browser", [](LaunchEnv& e) { e.save(kit::State{}); }, "work", 1, kNotSetUp},
      {"no browser installed", [](LaunchEnv& e) { e.t.programs.clear(); }, "work", 15, kNoBrowser},
      {"work browser cannot start",
       [](LaunchEnv& e) { e.runner->scripts[kChromium] = e.t.root.path() + "/missing-browser"; }, "work", 1,
       "Could not start Chromium: "},
      {"private browser cannot start",
       [](LaunchEnv& e) { e.runner->scripts[kChromium] = e.t.root.path() + "/missing-browser"; }, "private", 1,
       "Could not start Chromium: "},
      {"off client's browser cannot start",
       [](LaunchEnv& e) {
         kit::State s;
         s.Browser = "chromium";
         s.Lifecycle.Off = true;
         e.save(s);
         e.runner->scripts[kChromium] = e.t.root.path() + "/missing-browser";
       },
       "private", 1, "Could not start Chromium: "},
      {"no temporary profile",
       [](LaunchEnv& e) { e.t.env.TempDir = [&e] { return e.t.root.path() + "/no/such/tmp"; }; }, "private", 1,
       "Could not create a temporary profile: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LaunchEnv e;
    tc.arrange(e);
    EXPECT_EQ(e.launch({tc.mode}), tc.want);
    ASSERT_EQ(e.t.notifications.size(), 1u);
    EXPECT_EQ(e.t.notifications[0].first, "Orvanthe Browser");
    const std::string& body = e.t.notifications[0].second;
    EXPECT_EQ(body.rfind(tc.message, 0), 0u) << body;
    if (tc.message.back() != ' ') {
      EXPECT_EQ(body, tc.message);
    }
    EXPECT_EQ(e.t.err, "Orvanthe Browser: " + body + "\n");
    if (fs::exists(e.t.env.TempDir())) {
      EXPECT_EQ(e.privateDirs(), Strings{});
    }
  }
}

TEST(LaunchTest, WrongWordsAreUsageErrors) {
  const std::string usage = "usage: orvanthe-browser launch work|private [--config <file>]\n";
  struct Case {
    std::string name;
    Strings args;
    std::string wantErr;  ///< empty: only checked to hold no usage line
  };
  const Case cases[] = {
      {"no word", {}, usage},
      {"capitalised", {"Work"}, usage},
      {"abbreviated", {"priv"}, usage},
      {"option first", {"--config", "x", "work"}, usage},
      {"a word left over", {"work", "extra"}, ""},
      {"a word after the option", {"private", "--config", "x", "y"}, ""},
      {"unknown option", {"work", "--bogus"}, "-"},
      {"option without its value", {"work", "--config"}, "-"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LaunchEnv e;
    EXPECT_EQ(e.launch(tc.args), 2);
    if (tc.wantErr == "-") {
      EXPECT_NE(e.t.err, "");  // the option parser's own message
    } else {
      EXPECT_EQ(e.t.err, tc.wantErr);
    }
    EXPECT_EQ(e.runner->calls, Strings{});
    EXPECT_TRUE(e.t.notifications.empty());
  }
}

// Makes dir/locked a directory that nobody can delete: a read-only mount
// for root, a directory without write permission for anyone else. Gives
// false when that is not possible here.
const char* kLockScript =
    "if [ \"$(id -u)\" = 0 ]; then\n"
    "  mkdir \"$d/locked\" && mount -t tmpfs -o ro,size=4k tmpfs \"$d/locked\" 2>/dev/null && echo locked > \"$d.lock\"\n"
    "else\n"
    "  mkdir \"$d/locked\" && : > \"$d/locked/file\" && chmod 500 \"$d/locked\" && echo locked > \"$d.lock\"\n"
    "fi\n";

TEST(LaunchTest, AProfileThatCannotBeDeletedIsReportedAndLeftForTheSweep) {
  LaunchEnv e;
  e.addBrowser(kChromium, "d=\"${1#--user-data-dir=}\"\n" + std::string(kLockScript));
  const int code = e.launch({"private"});
  const std::string got = PathExists(e.record) ? ReadFile(e.record) : "";
  ASSERT_EQ(got.rfind("--user-data-dir=", 0), 0u) << got;
  const std::string dir = got.substr(16, got.find('\n') - 16);
  const bool locked = PathExists(dir + ".lock");
  if (locked) {
    if (::geteuid() == 0) ::umount2((dir + "/locked").c_str(), MNT_DETACH);
    ::chmod((dir + "/locked").c_str(), 0700);
  }
  if (!locked) GTEST_SKIP() << "cannot make an undeletable directory here (root without mount rights)";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(e.sleeps, std::vector<kit::Duration>(40, kit::Duration{500}));
  EXPECT_EQ(e.t.err, "could not delete " + dir + " yet\n");
  EXPECT_TRUE(e.t.notifications.empty());
  EXPECT_TRUE(PathExists(dir));
  // Once it can be removed, the next try succeeds at once.
  e.sleeps.clear();
  EXPECT_TRUE(commands::removeAllRetry(e.t.env, dir));
  EXPECT_FALSE(PathExists(dir));
  EXPECT_TRUE(e.sleeps.empty());
}

TEST(LaunchTest, RemoveAllRetryRemovesTreesWithoutFollowingLinks) {
  LaunchEnv e;
  const std::string outside = e.t.root.path() + "/outside";
  WriteFile(outside + "/keep", "x");
  const std::string dir = e.t.root.path() + "/tmp/ovb-private-tree";
  WriteFile(dir + "/Default/Preferences", "{}");
  WriteFile(dir + "/a/b/c/d", "x");
  fs::create_directory_symlink(outside, dir + "/link");
  EXPECT_TRUE(commands::removeAllRetry(e.t.env, dir));
  EXPECT_FALSE(PathExists(dir));
  EXPECT_TRUE(PathExists(outside + "/keep"));
  EXPECT_TRUE(commands::removeAllRetry(e.t.env, dir)) << "a missing directory counts as removed";
  EXPECT_TRUE(e.sleeps.empty());
}

// Sets a path's modification time to that long before the environment's clock.
void ageBefore(const TestEnv& t, const std::string& path, std::chrono::seconds age) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>((t.now - age).time_since_epoch()).count();
  struct timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(LaunchTest, SweepRemovesPrivateProfilesOf72HoursOrMore) {
  using std::chrono::hours;
  LaunchEnv e;
  const std::string tmp = e.t.env.TempDir();
  const std::string outside = e.t.root.path() + "/outside-old";
  fs::create_directories(outside);
  struct Entry {
    std::string name;
    std::chrono::seconds age;
    bool dir;
    bool kept;
  };
  const Entry entries[] = {
      {"ovb-private-71h", hours(71), true, true},
      {"ovb-private-72h", hours(72), true, false},
      {"ovb-private-1y", hours(24 * 365), true, false},
      {"ovb-private-file", hours(100), false, true},
      {"other-dir", hours(100), true, true},
      {"ovb-private", hours(100), true, true},
      {"xovb-private-a", hours(100), true, true},
  };
  for (const Entry& en : entries) {
    const std::string p = tmp + "/" + en.name;
    if (en.dir) {
      WriteFile(p + "/Default/Cookies", "x");
      ageBefore(e.t, p + "/Default", hours(1000));
    } else {
      WriteFile(p, "x");
    }
    ageBefore(e.t, p, en.age);
  }
  fs::create_directory_symlink(outside, tmp + "/ovb-private-link");
  ageBefore(e.t, outside, hours(100));
  ageBefore(e.t, tmp + "/ovb-private-link", hours(100));

  commands::sweepOldPrivateDirs(e.t.env);
  for (const Entry& en : entries) {
    SCOPED_TRACE(en.name);
    EXPECT_EQ(PathExists(tmp + "/" + en.name), en.kept);
  }
  EXPECT_TRUE(PathExists(tmp + "/ovb-private-link"));
  EXPECT_TRUE(PathExists(outside));

  // A private launch sweeps first; a missing temporary directory is no error.
  ageBefore(e.t, tmp + "/ovb-private-71h", hours(80));
  EXPECT_EQ(e.launch({"private"}), 0);
  EXPECT_FALSE(PathExists(tmp + "/ovb-private-71h"));
  e.t.env.TempDir = [&e] { return e.t.root.path() + "/no/such/tmp"; };
  commands::sweepOldPrivateDirs(e.t.env);
}

// The temporary directory is shared by every user: root's launch sweeps its
// own old profiles and leaves another user's alone, however old.
TEST(LaunchTest, SweepTouchesOnlyTheCallersOwnProfiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a profile to another user";
  using std::chrono::hours;
  LaunchEnv e;
  const std::string tmp = e.t.env.TempDir();
  const std::string mine = tmp + "/ovb-private-mine", theirs = tmp + "/ovb-private-theirs";
  for (const std::string& dir : {mine, theirs}) {
    WriteFile(dir + "/Default/Cookies", "x");
    ::chmod(dir.c_str(), 0700);
  }
  for (const std::string& p : {theirs, theirs + "/Default", theirs + "/Default/Cookies"})
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
  for (const std::string& dir : {mine, theirs}) ageBefore(e.t, dir, hours(100));

  commands::sweepOldPrivateDirs(e.t.env);
  EXPECT_FALSE(PathExists(mine));
  EXPECT_TRUE(PathExists(theirs + "/Default/Cookies"));
}

}  // namespace
