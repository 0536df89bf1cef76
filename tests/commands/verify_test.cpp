// The verify command: its report, its JSON document and its exit codes.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "support/kit_fixture.h"
#include "support/reach_machine.h"
#include "support/testenv.h"

namespace {

using reachtest::Machine;
using testsupport::TestEnv;

const std::string kUsage = "usage: orvanthe-browser verify [--json | --nagios]\n";
const std::string kNotSetUp =
    "verify: the kit is not set up on this machine; run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the "
    "client's setup code\n";
const std::string kManaged = "/etc/chromium/policies/managed";
// The block of the kit's own files when all of them are in place.
const std::string kKitInPlace =
    "\n"
    "The kit's own files\n"
    "  checked:    launchers, daily refresh (systemd timer), setup code, configuration, state\n"
    "  verdict:    all in place, as the kit wrote them\n";

TEST(VerifyCommandTest, WordsRefusedAndNothingToCheck) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool setUp;
    int exit;
    std::string out, err;
  } cases[] = {
      {"a word left over", {"verify", "now"}, true, 2, "", "verify: unexpected argument \"now\"\n" + kUsage},
      {"an option after a word",
       {"verify", "now", "--json"},
       true,
       2,
       "",
       "verify: \"--json\" is not read as an option here: options go before other words\n" + kUsage},
      {"not set up", {"verify"}, false, 3, "", kNotSetUp},
      {"nothing installed",
       {"verify"},
       true,
       0,
       "No build of Google Chrome, Chromium, Microsoft Edge, Brave or Firefox was found on this machine: nothing to "
       "check. "
       "The policy files wait for a browser to be installed.\n" +
           kKitInPlace,
       ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    if (tc.setUp) m.PutKitFiles();
    if (!tc.setUp) ::unlink(m.t.at("/var/lib/orvanthe-browser/state.json").c_str());
    EXPECT_EQ(m.t.run(tc.args), tc.exit);
    EXPECT_EQ(m.t.out, tc.out);
    EXPECT_EQ(m.t.err, tc.err);
  }
}

TEST(VerifyCommandTest, UnknownOptionAndDamagedState) {
  TestEnv t;
  EXPECT_EQ(t.run({"verify", "--all"}), 2);
  EXPECT_TRUE(t.err.starts_with("flag provided but not defined: -all\n")) << t.err;

  TestEnv damaged;
  testsupport::WriteFile(damaged.at("/var/lib/orvanthe-browser/state.json"), "{\"v\": 2}\n");
  EXPECT_EQ(damaged.run({"verify"}), 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err,
            "verify: the saved kit state is damaged; run: sudo orvanthe-browser repair to rebuild it from the kit's files\n");
}

// The Chromium .deb, the kit's files, and a foreign file that sets
// HttpsOnlyMode to "allowed".
void ChromiumWithForeignFile(Machine& m, const std::string& name) {
  m.PutKitFiles();
  m.Install("/usr/bin/chromium");
  m.PutOwnEverywhere();
  m.Put(kManaged + "/" + name, R"({"HttpsOnlyMode": "allowed"})");
}

TEST(VerifyCommandTest, ReportPerBuild) {
  if (!reachtest::CanOwnFiles()) GTEST_SKIP() << "needs root: the checks want root-owned files";
  const std::string head =
      "The client's settings for \"Acme Logistics & Co.\", as each browser build on this machine reads them:\n\n";
  const std::string chromium =
      "Chromium\n"
      "  program:    /usr/bin/chromium (native package)\n"
      "  reads:      /etc/chromium/policies/managed\n";
  {
    SCOPED_TRACE("every build applies");
    Machine m;
    ChromiumWithForeignFile(m, "aa.json");
    EXPECT_EQ(m.t.run({"verify"}), 0);
    EXPECT_EQ(m.t.out, head + chromium +
                           "  verdict:    applies the client's settings\n"
                           "  note:       \"/etc/chromium/policies/managed/aa.json\" sets HttpsOnlyMode to \"allowed\", "
                           "but orvanthe-browser.json is read after it, so the client's value wins\n"
                           "\n"
                           "All 1 browser build(s) found apply the client's settings.\n" +
                           kKitInPlace);
    EXPECT_EQ(m.t.err, "");
  }
  {
    SCOPED_TRACE("two builds will not");
    Machine m;
    ChromiumWithForeignFile(m, "zz.json");
    m.Put("/snap/bin/brave", "");
    EXPECT_EQ(m.t.run({"verify"}), 1);
    EXPECT_EQ(m.t.out, head + chromium +
                           "  verdict:    will NOT apply the client's settings\n"
                           "  problem:    \"/etc/chromium/policies/managed/zz.json\" sets HttpsOnlyMode to \"allowed\" "
                           "and is read after orvanthe-browser.json, so the browser applies that instead of the "
                           "client's \"force_enabled\"\n"
                           "\n"
                           "Brave (snap)\n"
                           "  program:    /snap/bin/brave (snap)\n"
                           "  verdict:    will NOT apply the client's settings\n"
                           "  problem:    this snap cannot read /etc/brave/policies/managed: a snap sees /etc only "
                           "through its own permissions, and this one has none for that directory; install the "
                           "browser's .deb or .rpm instead\n"
                           "\n"
                           "2 of 2 browser build(s) found will not apply the client's settings; see the problems "
                           "above.\n" +
                           kKitInPlace);
  }
}

// Names that come from the file system (a file in a policy directory, a
// home) are quoted in the report: a line feed or an escape sequence in one
// cannot add a line of its own or rewrite the terminal.
TEST(VerifyCommandTest, NamesFromTheFileSystemAreQuoted) {
  if (!reachtest::CanOwnFiles()) GTEST_SKIP() << "needs root: the checks want root-owned files";
  const std::string forged = "\n  verdict:    applies the client's settings\n\x1b[2K";
  Machine m;
  ChromiumWithForeignFile(m, "zz" + forged + ".json");
  m.Put("/var/lib/flatpak/app/com.brave.Browser/current/active/metadata", "[Context]\nfilesystems=host-etc;\n");
  m.Put("/home/eve" + forged + "/.local/share/flatpak/overrides/com.brave.Browser",
        "[Context]\nfilesystems=!host-etc;\n");
  EXPECT_EQ(m.t.run({"verify"}), 1);
  const std::string out = m.t.out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  std::size_t verdicts = 0;
  for (const std::string& line : kittest::Lines(out)) verdicts += line.starts_with("  verdict:");
  // One for each build and one for the kit's own files: no forged one.
  EXPECT_EQ(verdicts, 3u) << out;
  EXPECT_NE(out.find("  problem:    " + base::Quote(kManaged + "/zz" + forged + ".json") + " sets HttpsOnlyMode"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" for the user of " + base::Quote("/home/eve" + forged) + ": " +
                     base::Quote("/home/eve" + forged + "/.local/share/flatpak/overrides/com.brave.Browser") +
                     " takes it away"),
            std::string::npos)
      << out;
}

std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [key, value] : j.items()) out.push_back(key);
  return out;
}

TEST(VerifyCommandTest, JSONReport) {
  if (!reachtest::CanOwnFiles()) GTEST_SKIP() << "needs root: the checks want root-owned files";
  Machine m;
  m.PutKitFiles();
  m.Install("/usr/bin/chromium");
  m.PutOwnEverywhere();
  m.Put(kManaged + "/zz.json", R"({"HttpsOnlyMode": "allowed", /* lab */ })");
  m.Put("/var/lib/flatpak/app/com.google.Chrome/current/active/metadata", "[Context]\nfilesystems=host-etc;\n");
  ASSERT_EQ(m.t.run({"verify", "--json"}), 1);
  EXPECT_EQ(m.t.err, "");
  const auto doc = nlohmann::ordered_json::parse(m.t.out);
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"version", "ok", "kit_version", "arch", "host", "time", "set_up",
                                                 "state_error", "client", "lifecycle", "last_successful_refresh",
                                                 "refresh_overdue", "published_version", "update_available", "error",
                                                 "builds", "kit"}));
  EXPECT_EQ(doc["version"], 2);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["kit_version"], "1.0.0");
  EXPECT_EQ(doc["arch"], "amd64");
  EXPECT_EQ(doc["host"], "desk-07.acme.example");
  EXPECT_EQ(doc["time"], "2025-03-07T04:05:09Z");
  EXPECT_EQ(doc["set_up"], true);
  EXPECT_TRUE(doc["state_error"].is_null());
  EXPECT_EQ(doc["client"], "Acme Logistics & Co.");
  EXPECT_EQ(doc["lifecycle"],
            nlohmann::ordered_json({{"state", "active"}, {"not_found_days", 0}, {"off_since", nullptr}}));
  EXPECT_TRUE(doc["error"].is_null());
  ASSERT_EQ(doc["builds"].size(), 2u);

  const auto& chrome = doc["builds"][0];
  EXPECT_EQ(Keys(chrome), (std::vector<std::string>{"browser", "title", "build", "program", "app", "policy_dir",
                                                    "applies", "drift", "overrides", "problems", "notes",
                                                    "policies"}));
  EXPECT_EQ(chrome["browser"], "chrome");
  EXPECT_EQ(chrome["build"], "flatpak");
  EXPECT_TRUE(chrome["program"].is_null());
  EXPECT_EQ(chrome["app"], "com.google.Chrome");
  // Acme has an enrolment token and no enrolment file is there.
  EXPECT_EQ(chrome["applies"], false);
  ASSERT_EQ(chrome["problems"].size(), 1u);
  EXPECT_EQ(chrome["problems"][0]["kind"], "enrollment");
  EXPECT_EQ(chrome["problems"][0]["policies"], nlohmann::ordered_json::array());
  EXPECT_TRUE(chrome["problems"][0]["value"].is_null());

  const auto& chromium = doc["builds"][1];
  EXPECT_EQ(chromium["browser"], "chromium");
  EXPECT_EQ(chromium["title"], "Chromium");
  EXPECT_EQ(chromium["build"], "native");
  EXPECT_EQ(chromium["program"], "/usr/bin/chromium");
  EXPECT_TRUE(chromium["app"].is_null());
  EXPECT_EQ(chromium["policy_dir"], kManaged);
  EXPECT_EQ(chromium["applies"], false);
  EXPECT_EQ(chromium["drift"], nlohmann::ordered_json::array());
  EXPECT_EQ(chromium["overrides"], nlohmann::ordered_json::array({"HttpsOnlyMode"}));
  ASSERT_EQ(chromium["problems"].size(), 1u);
  const auto& override = chromium["problems"][0];
  EXPECT_EQ(Keys(override), (std::vector<std::string>{"kind", "message", "path", "policies", "value"}));
  EXPECT_EQ(override["kind"], "override");
  EXPECT_EQ(override["path"], kManaged + "/zz.json");
  EXPECT_EQ(override["policies"], nlohmann::ordered_json::array({"HttpsOnlyMode"}));
  EXPECT_EQ(override["value"], "allowed");
  EXPECT_EQ(chromium["notes"].size(), 0u);
  const auto& https = chromium["policies"]["HttpsOnlyMode"];
  EXPECT_EQ(Keys(https), (std::vector<std::string>{"applies", "file", "value", "conflicts"}));
  EXPECT_EQ(https["applies"], false);
  EXPECT_EQ(https["file"], kManaged + "/zz.json");
  EXPECT_EQ(https["value"], "allowed");
  EXPECT_EQ(https["conflicts"], nlohmann::ordered_json::array({kManaged + "/orvanthe-browser.json"}));
  const auto& safeBrowsing = chromium["policies"]["SafeBrowsingProtectionLevel"];
  EXPECT_EQ(safeBrowsing["applies"], true);
  EXPECT_EQ(safeBrowsing["file"], kManaged + "/orvanthe-browser.json");
  EXPECT_EQ(safeBrowsing["value"], 2);
  EXPECT_EQ(safeBrowsing["conflicts"], nlohmann::ordered_json::array());
}

// A hand edit of the kit's own file: the policies it changed are listed by
// name, on the build and on its drift problem.
TEST(VerifyCommandTest, JSONNamesTheDriftedPolicies) {
  if (!reachtest::CanOwnFiles()) GTEST_SKIP() << "needs root: the checks want root-owned files";
  Machine m;
  m.PutKitFiles();
  m.Install("/usr/bin/chromium");
  m.PutOwnEverywhere();
  const std::string own = kManaged + "/orvanthe-browser.json";
  auto edited = nlohmann::ordered_json::parse(testsupport::ReadFile(m.t.at(own)));
  edited["HttpsOnlyMode"] = "allowed";
  edited.erase("SafeBrowsingProtectionLevel");
  edited["BrowserSignin"] = 0;
  m.Put(own, edited.dump(2));
  ASSERT_EQ(m.t.run({"verify", "--json"}), 1);
  const auto doc = nlohmann::json::parse(m.t.out);
  const auto& chromium = doc["builds"][0];
  const auto names = nlohmann::json::array({"BrowserSignin", "HttpsOnlyMode", "SafeBrowsingProtectionLevel"});
  EXPECT_EQ(chromium["drift"], names);
  EXPECT_EQ(chromium["overrides"], nlohmann::json::array());
  ASSERT_EQ(chromium["problems"].size(), 1u);
  EXPECT_EQ(chromium["problems"][0]["kind"], "drift");
  EXPECT_EQ(chromium["problems"][0]["path"], own);
  EXPECT_EQ(chromium["problems"][0]["policies"], names);
}

// Nothing checked: the reason in error, null for what is not known.
TEST(VerifyCommandTest, JSONWhenNotSetUp) {
  TestEnv t;
  EXPECT_EQ(t.run({"verify", "--json"}), 3);
  EXPECT_EQ(t.err, kNotSetUp);
  const auto doc = nlohmann::json::parse(t.out);
  EXPECT_EQ(doc["set_up"], false);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_TRUE(doc["client"].is_null());
  EXPECT_TRUE(doc["lifecycle"].is_null());
  EXPECT_TRUE(doc["state_error"].is_null());
  EXPECT_EQ(doc["builds"], nlohmann::json::array());
  EXPECT_TRUE(doc["kit"].is_null());
  EXPECT_EQ(doc["error"], kNotSetUp.substr(8, kNotSetUp.size() - 9));

  TestEnv damaged;
  testsupport::WriteFile(damaged.at("/var/lib/orvanthe-browser/state.json"), "{\"v\": 2}\n");
  EXPECT_EQ(damaged.run({"verify", "--json"}), 1);
  const auto d = nlohmann::json::parse(damaged.out);
  EXPECT_EQ(d["state_error"], d["error"]);
  EXPECT_NE(d["error"].get<std::string>().find("damaged"), std::string::npos) << damaged.out;
}

}  // namespace
