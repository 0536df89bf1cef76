// Monitoring without glue: verify --nagios as a monitoring plugin,
// status --prometheus as node-exporter textfile metrics, and the facts the
// JSON reports add (the last successful refresh, the update found).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/last_refresh.h"
#include "kit/state.h"
#include "support/kit_fixture.h"
#include "support/reach_machine.h"
#include "support/testenv.h"

namespace {

using reachtest::Machine;
using testsupport::TestEnv;
using testsupport::WriteFile;

const std::string kLog = "/var/lib/orvanthe-browser/log.txt";

// A refresh in the log: its start and how it ended.
std::string RefreshRun(const std::string& time, bool ok) {
  const std::string start = time + " [INFO] refresh: started (orvanthe-browser 1.0.0)\n";
  if (ok) return start + time + " [INFO] refresh: finished\n";
  return start + time +
         " [WARN] refresh: the configuration server could not be reached (timeout); will try again at the next run\n";
}

// The test clock stands at 2025-03-07T04:05:09Z.
const std::string kYesterday = "2025-03-06T03:30:00Z";
const std::string kThreeDaysAgo = "2025-03-04T03:30:00Z";
const std::string kTwoDaysAgo = "2025-03-05T03:30:00Z";
const std::string kToday = "2025-03-07T03:30:00Z";

void SetLog(Machine& m, const std::string& text) { m.Put(kLog, text); }

void Change(Machine& m, const std::function<void(kit::State&)>& change) {
  kit::State s = kit::loadState(m.t.env).state;
  change(s);
  ASSERT_TRUE(kit::saveState(m.t.env, s));
}

// The monitoring-plugin rules that every output of verify --nagios keeps:
// some output, each line ended; a first line "SERVICE STATUS - text", with
// performance data only there after "|"; the status word the exit code's;
// each performance datum 'label'=value[UOM];[warn];[crit];[min];[max].
void ExpectPluginShape(const std::string& out, int exit) {
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  const std::string first = out.substr(0, out.find('\n'));
  static const std::regex kFirst(R"(^ORVANTHE-BROWSER (OK|WARNING|CRITICAL|UNKNOWN) - ([^|]+?)(?: \| (.+))?$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, kFirst)) << first;
  const std::string words[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  ASSERT_TRUE(exit >= 0 && exit <= 3) << exit;
  EXPECT_EQ(m[1].str(), words[exit]);
  EXPECT_FALSE(m[2].str().empty());
  if (m[3].matched) {
    static const std::regex kDatum(
        R"(^'?[A-Za-z_][A-Za-z0-9_]*'?=-?[0-9]+(\.[0-9]+)?(us|ms|s|%|B|KB|MB|TB|c)?(;-?[0-9.]*){0,4}$)");
    const std::string data = m[3].str();
    std::size_t pos = 0;
    while (pos <= data.size()) {
      const std::size_t end = std::min(data.find(' ', pos), data.size());
      const std::string datum = data.substr(pos, end - pos);
      EXPECT_TRUE(std::regex_match(datum, kDatum)) << datum;
      pos = end + 1;
    }
  }
  EXPECT_EQ(out.find('|', first.size()), std::string::npos) << "a \"|\" after the first line:\n" << out;
}

TEST(NagiosTest, StatusLineAndExitCode) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> prepare;
    std::vector<std::string> args;
    int exit;
    std::string firstLine;  ///< the first line up to " | " (or whole)
    bool needsRoot = false;
  } cases[] = {
      {"all in place, refreshed yesterday", [](Machine& m) { SetLog(m, RefreshRun(kYesterday, true)); },
       {"verify", "--nagios"}, 0,
       "ORVANTHE-BROWSER OK - no browser build found, nothing to apply; the kit's own files are in place"},
      {"no refresh in the log yet: a kit set up today", [](Machine&) {}, {"verify", "--nagios"}, 0,
       "ORVANTHE-BROWSER OK - no browser build found, nothing to apply; the kit's own files are in place"},
      {"today's run failed, yesterday's ended well",
       [](Machine& m) { SetLog(m, RefreshRun(kYesterday, true) + RefreshRun(kToday, false)); }, {"verify", "--nagios"}, 0,
       "ORVANTHE-BROWSER OK - no browser build found, nothing to apply; the kit's own files are in place"},
      {"no success for three days",
       [](Machine& m) { SetLog(m, RefreshRun(kThreeDaysAgo, true) + RefreshRun(kTwoDaysAgo, false) + RefreshRun(kToday, false)); },
       {"verify", "--nagios"}, 1,
       "ORVANTHE-BROWSER WARNING - the last successful refresh started 2025-03-04T03:30:00Z, more than two days "
       "ago"},
      {"never a success, the first run three days ago",
       [](Machine& m) { SetLog(m, RefreshRun(kThreeDaysAgo, false) + RefreshRun(kToday, false)); }, {"verify", "--nagios"}, 1,
       "ORVANTHE-BROWSER WARNING - no refresh has ended well for more than two days"},
      {"never a success, the first run today", [](Machine& m) { SetLog(m, RefreshRun(kToday, false)); },
       {"verify", "--nagios"}, 0,
       "ORVANTHE-BROWSER OK - no browser build found, nothing to apply; the kit's own files are in place"},
      {"a newer version published",
       [](Machine& m) {
         SetLog(m, RefreshRun(kYesterday, true));
         Change(m, [](kit::State& s) { s.HighestManifest = "1.2.0"; });
       },
       {"verify", "--nagios"}, 1, "ORVANTHE-BROWSER WARNING - version 1.2.0 is published (running 1.0.0)"},
      {"the running version published",
       [](Machine& m) { Change(m, [](kit::State& s) { s.HighestManifest = "1.0.0"; }); }, {"verify", "--nagios"},
       0, "ORVANTHE-BROWSER OK - no browser build found, nothing to apply; the kit's own files are in place"},
      {"a launcher missing, and the refresh overdue",
       [](Machine& m) {
         SetLog(m, RefreshRun(kThreeDaysAgo, true));
         ::unlink(m.t.at("/usr/share/applications/orvanthe-browser-work.desktop").c_str());
       },
       {"verify", "--nagios"}, 2,
       "ORVANTHE-BROWSER CRITICAL - the kit's own files are not all in place (1 problem(s)); the last successful "
       "refresh started 2025-03-04T03:30:00Z, more than two days ago"},
      {"the timer not enabled", [](Machine& m) { m.t.sys->unit = {false, false}; }, {"verify", "--nagios"}, 2,
       "ORVANTHE-BROWSER CRITICAL - the kit's own files are not all in place (1 problem(s))"},
      {"a build that will not apply the settings", [](Machine& m) { m.Put("/snap/bin/brave", ""); },
       {"verify", "--nagios"}, 2,
       "ORVANTHE-BROWSER CRITICAL - 1 of 1 browser build(s) will not apply the client's settings (Brave (snap))",
       true},
      {"a file name with a bar, which would start performance data",
       [](Machine& m) {
         m.Install("/usr/bin/chromium");
         m.PutOwnEverywhere();
         m.Put("/etc/chromium/policies/managed/z|z.json", R"({"HttpsOnlyMode": "allowed"})");
       },
       {"verify", "--nagios"}, 2,
       "ORVANTHE-BROWSER CRITICAL - 1 of 1 browser build(s) will not apply the client's settings (Chromium)", true},
      {"not set up",
       [](Machine& m) {
         ::unlink(m.t.at("/var/lib/orvanthe-browser/state.json").c_str());
         ::unlink(m.t.at("/var/lib/orvanthe-browser/setup-code.txt").c_str());
       },
       {"verify", "--nagios"}, 3,
       "ORVANTHE-BROWSER UNKNOWN - the kit is not set up on this machine; run: sudo orvanthe-browser "
       "setup XXXX-XXXX-XXXX with the client's setup code"},
      {"the state damaged", [](Machine& m) { m.Put("/var/lib/orvanthe-browser/state.json", "{\"v\": 2}\n"); },
       {"verify", "--nagios"}, 3,
       "ORVANTHE-BROWSER UNKNOWN - the saved kit state is damaged; run: sudo orvanthe-browser repair to "
       "rebuild it from the kit's files"},
      {"a word left over", [](Machine&) {}, {"verify", "--nagios", "now"}, 3,
       "ORVANTHE-BROWSER UNKNOWN - wrong arguments; usage: orvanthe-browser verify [--json / --nagios]"},
      {"with --json", [](Machine&) {}, {"verify", "--nagios", "--json"}, 3,
       "ORVANTHE-BROWSER UNKNOWN - wrong arguments; usage: orvanthe-browser verify [--json / --nagios]"},
      {"an unknown option", [](Machine&) {}, {"verify", "--bogus", "--nagios"}, 3,
       "ORVANTHE-BROWSER UNKNOWN - wrong arguments; usage: orvanthe-browser verify [--json / --nagios]"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.needsRoot && !reachtest::CanOwnFiles()) continue;
    Machine m;
    m.PutKitFiles();
    tc.prepare(m);
    const int exit = m.t.run(tc.args);
    EXPECT_EQ(exit, tc.exit) << m.t.out;
    ExpectPluginShape(m.t.out, exit);
    const std::string first = m.t.out.substr(0, m.t.out.find('\n'));
    EXPECT_EQ(first.substr(0, first.find(" | ")), tc.firstLine);
    // The monitoring system reads standard output only; a refused word is
    // also named on standard error, as for the other commands.
    if (tc.exit != 3 || tc.args.size() == 2) {
      EXPECT_EQ(m.t.err, "");
    }
  }
}

// Without --nagios a wrong word keeps the usage code.
TEST(NagiosTest, UsageCodeWithoutTheOption) {
  TestEnv t;
  EXPECT_EQ(t.run({"verify", "--bogus"}), 2);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.run({"verify", "--json", "--", "--nagios"}), 2) << "after -- it is a word, not the option";
}

// The details after the status line and the performance data.
TEST(NagiosTest, DetailsAndPerformanceData) {
  Machine m;
  m.PutKitFiles();
  SetLog(m, RefreshRun(kYesterday, true));
  Change(m, [](kit::State& s) { s.HighestManifest = "1.0.0"; });
  ::unlink(m.t.at("/usr/share/applications/orvanthe-browser-work.desktop").c_str());
  ASSERT_EQ(m.t.run({"verify", "--nagios"}), 2);
  const auto lines = kittest::Lines(m.t.out);
  ASSERT_GE(lines.size(), 4u) << m.t.out;
  EXPECT_TRUE(lines[0].ends_with(" | builds=0;;;0 failing=0;;0;0 kit_problems=1;;0;0 refresh_age=88509s;172800;;0\n"))
      << lines[0];
  EXPECT_EQ(lines[1], "The kit's own files: NOT all in place\n");
  EXPECT_TRUE(lines[2].starts_with("  problem: ")) << lines[2];
  EXPECT_NE(lines[2].find("orvanthe-browser-work.desktop"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[lines.size() - 2], "Last successful refresh: 2025-03-06T03:30:00Z\n");
  EXPECT_EQ(lines.back(), "Published version: 1.0.0 (running 1.0.0)\n");
}

// As an ordinary user the setup code cannot be read: a note, as verify
// gives it, which does not make the check critical by itself.
TEST(NagiosTest, RootOnlyCodeIsANoteForAnOrdinaryUser) {
  Machine m;
  m.PutKitFiles();
  SetLog(m, RefreshRun(kYesterday, true));
  const auto got =
      kittest::RunAsOrdinaryUser(m.t, {m.t.at("/var/lib/orvanthe-browser/setup-code.txt")}, {"verify", "--nagios"});
  if (!got) GTEST_SKIP() << "no ordinary user can be had here";
  EXPECT_EQ(got->exit, 0) << got->out;
  ExpectPluginShape(got->out, got->exit);
  EXPECT_NE(got->out.find("  note: /var/lib/orvanthe-browser/setup-code.txt is readable by root only"),
            std::string::npos)
      << got->out;
}

// The last refresh that ended well and the earliest one in the log.
TEST(LastRefreshTest, LastSuccessAndFirstRun) {
  struct Case {
    std::string name;
    std::string log;
    std::string okTime, firstTime;
  } cases[] = {
      {"none", "", "", ""},
      {"one that ended well", RefreshRun(kYesterday, true), kYesterday, kYesterday},
      {"a failure after a success", RefreshRun(kThreeDaysAgo, true) + RefreshRun(kYesterday, false), kThreeDaysAgo, kThreeDaysAgo},
      {"a success after a failure", RefreshRun(kThreeDaysAgo, false) + RefreshRun(kYesterday, true), kYesterday, kThreeDaysAgo},
      {"only failures", RefreshRun(kThreeDaysAgo, false) + RefreshRun(kYesterday, false), "", kThreeDaysAgo},
      {"the last one still running", RefreshRun(kThreeDaysAgo, true) + kYesterday + " [INFO] refresh: started (x)\n",
       kThreeDaysAgo, kThreeDaysAgo},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const kit::LastRefresh got = kit::lastRefreshIn(tc.log);
    EXPECT_EQ(got.okTime, tc.okTime);
    EXPECT_EQ(got.firstTime, tc.firstTime);
  }
}

TEST(LastRefreshTest, EpochSecondsOfTheLogsTimeStamps) {
  struct Case {
    std::string stamp;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2025-03-07T04:05:09Z", 1741320309}, {"1970-01-01T00:00:00Z", 0},  {"2024-02-29T23:59:59Z", 1709251199},
      {"2025-03-07 04:05:09Z", {}},         {"2025-03-07T04:05:09", {}},  {"2025-13-07T04:05:09Z", {}},
      {"2025-03-07T24:05:09Z", {}},         {"2025-03-0xT04:05:09Z", {}}, {"", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.stamp);
    EXPECT_EQ(kit::epochSeconds(tc.stamp), tc.seconds);
  }
}

// The whole text of status --prometheus: HELP and TYPE before each metric,
// label values escaped, times as seconds since the epoch.
TEST(PrometheusTest, MetricsText) {
  Machine m;
  m.PutKitFiles();
  SetLog(m, RefreshRun(kThreeDaysAgo, true) + RefreshRun(kYesterday, false));
  Change(m, [](kit::State& s) {
    s.HighestManifest = "1.2.0";
    s.ClientName = "Acme \"Nord\" \\ S\xc3\xbc" "d";
  });
  ASSERT_EQ(m.t.run({"status", "--prometheus"}), 0);
  EXPECT_EQ(m.t.err, "");
  EXPECT_EQ(m.t.out,
            "# HELP orvanthe_browser_info The kit's version and the client set up on this machine (empty when none); "
            "always 1.\n"
            "# TYPE orvanthe_browser_info gauge\n"
            "orvanthe_browser_info{version=\"1.0.0\",client=\"Acme \\\"Nord\\\" \\\\ S\xc3\xbc" "d\"} 1\n"
            "# HELP orvanthe_browser_checked 1 when verify could check this machine, 0 when it could not (not set "
            "up, state damaged).\n"
            "# TYPE orvanthe_browser_checked gauge\n"
            "orvanthe_browser_checked 1\n"
            "# HELP orvanthe_browser_ok 1 when every browser build applies the client's settings and the kit's own "
            "files are in place, as verify says; else 0.\n"
            "# TYPE orvanthe_browser_ok gauge\n"
            "orvanthe_browser_ok 1\n"
            "# HELP orvanthe_browser_build_applies 1 when the browser build applies the client's settings, 0 when it "
            "will not.\n"
            "# TYPE orvanthe_browser_build_applies gauge\n"
            "# HELP orvanthe_browser_last_refresh_success_timestamp_seconds Start of the last daily refresh that "
            "ended well, from the kit's log; no sample when the log shows none.\n"
            "# TYPE orvanthe_browser_last_refresh_success_timestamp_seconds gauge\n"
            "orvanthe_browser_last_refresh_success_timestamp_seconds 1741059000\n"
            "# HELP orvanthe_browser_last_refresh_timestamp_seconds Start of the last daily refresh, however it "
            "ended, from the kit's log; no sample when the log shows none.\n"
            "# TYPE orvanthe_browser_last_refresh_timestamp_seconds gauge\n"
            "orvanthe_browser_last_refresh_timestamp_seconds 1741231800\n"
            "# HELP orvanthe_browser_update_available 1 when the update check found a newer version of the kit "
            "published; else 0.\n"
            "# TYPE orvanthe_browser_update_available gauge\n"
            "orvanthe_browser_update_available 1\n");
}

// The samples that change with the machine.
TEST(PrometheusTest, SamplesFollowTheVerdict) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> prepare;
    std::vector<std::string> has, hasNot;
    bool needsRoot = false;
  } cases[] = {
      {"not set up", [](Machine& m) { ::unlink(m.t.at("/var/lib/orvanthe-browser/state.json").c_str()); },
       {"orvanthe_browser_info{version=\"1.0.0\",client=\"\"} 1\n", "orvanthe_browser_checked 0\n",
        "orvanthe_browser_ok 0\n", "orvanthe_browser_update_available 0\n"},
       {"\norvanthe_browser_last_refresh_success_timestamp_seconds ",
        "\norvanthe_browser_last_refresh_timestamp_seconds "}},
      {"a kit file missing",
       [](Machine& m) { ::unlink(m.t.at("/usr/share/applications/orvanthe-browser-work.desktop").c_str()); },
       {"orvanthe_browser_checked 1\n", "orvanthe_browser_ok 0\n"}, {}},
      {"builds: one applies, one will not",
       [](Machine& m) {
         m.Install("/usr/bin/chromium");
         m.PutOwnEverywhere();
         m.Put("/snap/bin/brave", "");
       },
       {"orvanthe_browser_build_applies{browser=\"chromium\",build=\"native\"} 1\n",
        "orvanthe_browser_build_applies{browser=\"brave\",build=\"snap\"} 0\n", "orvanthe_browser_ok 0\n"},
       {},
       true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.needsRoot && !reachtest::CanOwnFiles()) continue;
    Machine m;
    m.PutKitFiles();
    tc.prepare(m);
    ASSERT_EQ(m.t.run({"status", "--prometheus"}), 0);
    for (const std::string& s : tc.has) EXPECT_NE(m.t.out.find(s), std::string::npos) << s << "\n" << m.t.out;
    for (const std::string& s : tc.hasNot) EXPECT_EQ(m.t.out.find(s), std::string::npos) << s << "\n" << m.t.out;
  }
}

TEST(PrometheusTest, JsonAndPrometheusTogetherAreRefused) {
  TestEnv t;
  EXPECT_EQ(t.run({"status", "--json", "--prometheus"}), 2);
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err,
            "status: --json and --prometheus cannot be given together\n"
            "usage: orvanthe-browser status [--json | --prometheus]\n");
}

// Where promtool is: on the PATH, or where scripts/install-deps.sh unpacks
// Debian's prometheus package for the tests; empty when neither.
std::string Promtool() {
  for (const std::string dir : {"/usr/bin", "/usr/local/bin", "/var/cache/orvanthe-browser-tests/prometheus/usr/bin"}) {
    if (::access((dir + "/promtool").c_str(), X_OK) == 0) return dir + "/promtool";
  }
  return "";
}

// promtool, Prometheus's own checker, passes the metrics of machines in
// every state: set up or not, builds that apply or not, label values that
// need escaping.
TEST(PrometheusTest, PromtoolAcceptsTheMetrics) {
  const std::string promtool = Promtool();
  if (promtool.empty()) {
    if (std::getenv("CI")) FAIL() << "promtool is missing; scripts/install-deps.sh test unpacks it";
    GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh test unpacks Debian's prometheus package)";
  }
  const std::function<void(Machine&)> machines[] = {
      [](Machine& m) { ::unlink(m.t.at("/var/lib/orvanthe-browser/state.json").c_str()); },
      [](Machine& m) {
        SetLog(m, RefreshRun(kThreeDaysAgo, true) + RefreshRun(kYesterday, false));
        Change(m, [](kit::State& s) {
          s.HighestManifest = "1.2.0";
          s.ClientName = "Acme \"Nord\" \\ S\xc3\xbc" "d\n2";
        });
        if (!reachtest::CanOwnFiles()) return;
        m.Install("/usr/bin/chromium");
        m.PutOwnEverywhere();
        m.Put("/snap/bin/brave", "");
      },
  };
  for (const auto& prepare : machines) {
    Machine m;
    m.PutKitFiles();
    prepare(m);
    ASSERT_EQ(m.t.run({"status", "--prometheus"}), 0);
    const std::string file = m.t.root.path() + "/metrics.prom";
    WriteFile(file, m.t.out);
    const std::string command = promtool + " check metrics < " + file + " > " + file + ".out 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << testsupport::ReadFile(file + ".out") << "\n" << m.t.out;
  }
}

// The JSON reports tell the last successful refresh and the update found,
// with the same members in both.
TEST(ReportJsonTest, LastSuccessfulRefreshAndUpdateFound) {
  struct Case {
    std::string name;
    std::string log;
    std::string highest;
    nlohmann::json last, overdue, published, available;
  } cases[] = {
      {"nothing known", "", "", nullptr, false, nullptr, false},
      {"refreshed yesterday, this version published", RefreshRun(kYesterday, true), "1.0.0", kYesterday, false, "1.0.0",
       false},
      {"overdue, a newer version published", RefreshRun(kThreeDaysAgo, true) + RefreshRun(kYesterday, false), "1.2.0",
       kThreeDaysAgo, true, "1.2.0", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (const std::string command : {"status", "verify"}) {
      SCOPED_TRACE(command);
      Machine m;
      m.PutKitFiles();
      SetLog(m, tc.log);
      Change(m, [&](kit::State& s) { s.HighestManifest = tc.highest; });
      m.t.run({command, "--json"});
      const auto doc = nlohmann::json::parse(m.t.out);
      EXPECT_EQ(doc["last_successful_refresh"], tc.last);
      EXPECT_EQ(doc["refresh_overdue"], tc.overdue);
      EXPECT_EQ(doc["published_version"], tc.published);
      EXPECT_EQ(doc["update_available"], tc.available);
    }
  }
}

// The daily refresh writes the metrics for node-exporter's textfile
// collector only where its directory is, as status --prometheus prints
// them; a what-if run writes nothing; uninstall removes the file and
// leaves the directory.
TEST(NodeExporterFileTest, WrittenByTheRefreshRemovedByUninstall) {
  kittest::Machine k;
  k.setUp();
  k.t.sys->unit = {true, true};
  const std::string dir = k.t.at("/var/lib/prometheus/node-exporter");
  const std::string file = dir + "/orvanthe-browser.prom";
  ASSERT_EQ(k.t.run({"refresh"}), 0) << k.t.err;
  EXPECT_FALSE(testsupport::PathExists(k.t.at("/var/lib/prometheus"))) << "the directory was made";
  EXPECT_EQ(kit::loadState(k.t.env).state.NodeExporterFile, "");

  std::filesystem::create_directories(dir);
  ASSERT_EQ(k.t.run({"refresh", "--what-if"}), 0) << k.t.err;
  EXPECT_FALSE(testsupport::PathExists(file)) << "a what-if run wrote it";

  ASSERT_EQ(k.t.run({"refresh"}), 0) << k.t.err;
  ASSERT_TRUE(testsupport::PathExists(file));
  EXPECT_EQ(testsupport::Mode(file), 0644);
  EXPECT_EQ(testsupport::Tree(dir), (std::set<std::string>{"orvanthe-browser.prom"})) << "a temporary file is left";
  const std::string written = testsupport::ReadFile(file);
  // This run's start, which ended well by the time the file was written.
  EXPECT_NE(written.find("\norvanthe_browser_last_refresh_success_timestamp_seconds 1741320309\n"),
            std::string::npos)
      << written;
  EXPECT_EQ(kit::loadState(k.t.env).state.NodeExporterFile,
            "/var/lib/prometheus/node-exporter/orvanthe-browser.prom");
  k.t.clearOutput();
  ASSERT_EQ(k.t.run({"status", "--prometheus"}), 0);
  EXPECT_EQ(k.t.out, written);

  kittest::PlanMenuRefresh(k.t);
  kittest::PlanTimerDisabled(k.t);
  ASSERT_EQ(k.t.run({"uninstall", "--quiet"}), 0) << k.t.err;
  EXPECT_FALSE(testsupport::PathExists(file));
  EXPECT_TRUE(testsupport::PathExists(dir));
}

// A link in the directory's place, which another user could point
// anywhere, is not written through.
TEST(NodeExporterFileTest, NotWrittenThroughALink) {
  kittest::Machine k;
  k.setUp();
  const std::string elsewhere = k.t.at("/srv/elsewhere");
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directories(k.t.at("/var/lib/prometheus"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), k.t.at("/var/lib/prometheus/node-exporter").c_str()), 0);
  ASSERT_EQ(k.t.run({"refresh"}), 0) << k.t.err;
  EXPECT_EQ(testsupport::Tree(elsewhere), std::set<std::string>{});
  // Nor is a file of that name there removed through it.
  WriteFile(elsewhere + "/orvanthe-browser.prom", "someone else's\n");
  kittest::PlanMenuRefresh(k.t);
  kittest::PlanTimerDisabled(k.t);
  ASSERT_EQ(k.t.run({"uninstall", "--quiet"}), 0) << k.t.err;
  EXPECT_TRUE(testsupport::PathExists(elsewhere + "/orvanthe-browser.prom"));
}

TEST(StateTest, NodeExporterFileRecordedLastAndLoadsBack) {
  TestEnv t;
  kit::State s;
  s.Browser = "chrome";
  s.NodeExporterFile = "/var/lib/prometheus/node-exporter/orvanthe-browser.prom";
  EXPECT_TRUE(kit::encode(s).ends_with(
      "  \"node_exporter_file\": \"/var/lib/prometheus/node-exporter/orvanthe-browser.prom\"\n}\n"));
  ASSERT_TRUE(kit::saveState(t.env, s));
  EXPECT_EQ(kit::loadState(t.env).state, s);
  s.NodeExporterFile.clear();
  EXPECT_EQ(kit::encode(s).find("node_exporter_file"), std::string::npos);
}

}  // namespace
