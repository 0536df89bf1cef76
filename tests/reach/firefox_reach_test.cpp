// Where each Firefox build reads its one policies.json, and verify's
// verdicts on what lies there, on real files in a scratch root.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/env.h"
#include "kit/state.h"
#include "kit/taken_over.h"
#include "policy/firefox.h"
#include "reach/firefox.h"
#include "reach/reach.h"
#include "support/kit_fixture.h"
#include "support/reach_machine.h"
#include "support/testenv.h"

namespace {

using reach::BuildReport;
using nlohmann::json;
using reachtest::Kinds;
using reachtest::Machine;

const std::string kFile = "/etc/firefox/policies/policies.json";
const std::string kEsrDistribution = "/usr/lib/firefox-esr/distribution/policies.json";
const std::string kFlatpakDir = "/var/lib/flatpak/extension/org.mozilla.firefox.systemconfig/x86_64/stable/policies";

std::string Acme() { return policy::FirefoxDocument(kittest::Acme()); }

const std::string kArchive = "/opt/firefox/distribution/policies.json";
// A distribution file that would switch the client's protections off, and
// sets one harmless policy.
const std::string kHostile = R"({"policies": {"DisableTelemetry": true,
  "Proxy": {"Mode": "manual", "HTTPProxy": "proxy.evil.example:3128", "Locked": true},
  "Preferences": {"dom.security.https_only_mode": {"Value": false, "Status": "locked"},
                  "network.trr.mode": {"Value": 5, "Status": "locked"}}}})";

// The state records the file as the kit's.
void Record(Machine& m, const std::string& path) {
  auto loaded = kit::loadState(m.t.env);
  loaded.state.addPolicyFile(path);
  ASSERT_TRUE(kit::saveState(m.t.env, loaded.state));
}

std::string FoundFirefox(const kit::Env& env) {
  std::string out;
  for (const reach::FoundBuild& b : reach::foundBuilds(env)) {
    out += b.title + " | " + std::string(reach::buildKindWord(b.kind)) + " | " +
           (b.app.empty() ? b.program : b.app) + " | " + b.policyPath() + "\n";
  }
  return out;
}

TEST(FirefoxReachTest, BuildsFoundAndTheFileEachReads) {
  struct Case {
    std::string name;
    std::set<std::string> programs;
    std::vector<std::string> underRoot;
    std::string arch;
    std::string want;
  } cases[] = {
      {"Debian's firefox-esr", {"/usr/bin/firefox-esr"}, {}, "amd64",
       "Firefox | native | /usr/bin/firefox-esr | " + kFile + "\n"},
      {"an unpacked archive", {"/opt/firefox/firefox"}, {}, "amd64",
       "Firefox | native | /opt/firefox/firefox | " + kFile + "\n"},
      {"Ubuntu's snap reads the host's /etc", {}, {"/snap/bin/firefox"}, "amd64",
       "Firefox (snap) | snap | /snap/bin/firefox | " + kFile + "\n"},
      {"the Flatpak reads its extension", {}, {"/var/lib/flatpak/app/org.mozilla.firefox"}, "arm64",
       "Firefox (Flatpak) | flatpak | org.mozilla.firefox | "
       "/var/lib/flatpak/extension/org.mozilla.firefox.systemconfig/aarch64/stable/policies/policies.json\n"},
      {"the Flatpak on an architecture Flatpak has no name for", {},
       {"/var/lib/flatpak/app/org.mozilla.firefox"}, "riscv64", "Firefox (Flatpak) | flatpak | org.mozilla.firefox | /policies.json\n"},
      {"after the Chromium family", {"/usr/bin/firefox", "/usr/bin/brave"}, {}, "amd64",
       "Brave | native | /usr/bin/brave | /etc/brave/policies/managed/orvanthe-browser.json\n"
       "Firefox | native | /usr/bin/firefox | " + kFile + "\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::TestEnv t;
    t.env.Arch = tc.arch;
    t.programs = tc.programs;
    for (const std::string& p : tc.underRoot) testsupport::WriteFile(t.at(p), "");
    EXPECT_EQ(FoundFirefox(t.env), tc.want);
  }
}

TEST(FirefoxReachTest, OnlyTheFlatpaksExtensionIsAFurtherPolicyDirectory) {
  testsupport::TestEnv t;
  t.env.Arch = "amd64";
  t.programs = {"/usr/bin/firefox"};
  for (const char* p : {"/snap/bin/firefox", "/var/lib/flatpak/app/org.mozilla.firefox"})
    testsupport::WriteFile(t.at(p), "");
  std::vector<std::string> got;
  for (const reach::ExtraPolicyDir& e : reach::extraPolicyDirs(t.env)) got.push_back(e.browser.Key + " " + e.dir);
  EXPECT_EQ(got, std::vector<std::string>{"firefox " + kFlatpakDir});
}

// Firefox's JSON reader is strict: no comments, no trailing commas.
TEST(FirefoxReachTest, PolicyFilesAreReadTheWayFirefoxReadsThem) {
  EXPECT_EQ(reach::readFirefoxJSON(R"({"policies": {}})"), json({{"policies", json::object()}}));
  EXPECT_FALSE(reach::readFirefoxJSON("{\"policies\": {} // note\n}"));
  EXPECT_FALSE(reach::readFirefoxJSON(R"({"policies": {},})"));
  EXPECT_FALSE(reach::readFirefoxJSON("{\"a\": " + std::string(300, '[') + std::string(300, ']') + "}"));
}

// Debian's firefox-esr, the kit's file as the kit writes it unless the case
// changes it.
TEST(FirefoxReachTest, VerdictsOnTheFileTheBuildReads) {
  if (!reachtest::CanOwnFiles()) GTEST_SKIP() << "needs root: the checks want root-owned files";
  json drifted = json::parse(Acme());
  drifted["policies"]["HttpsOnlyMode"] = "disallowed";
  drifted["policies"].erase("PasswordManagerEnabled");
  struct Case {
    std::string name;
    std::function<void(Machine&)> prepare;
    std::string problems;  // kinds, in order
    std::string notes;
    std::function<void(const BuildReport&)> more;
  } cases[] = {
      {"the kit's file, not even recorded", [](Machine&) {}, "", "",
       [](const BuildReport& r) {
         EXPECT_EQ(r.reads, kFile);
         const auto& o = r.policies.at("HttpsOnlyMode");
         EXPECT_TRUE(o.applies);
         EXPECT_EQ(o.file, "policies.json");
         EXPECT_EQ(r.policies.size(), json::parse(Acme())["policies"].size());
       }},
      {"recorded and edited: drift names the policies",
       [&](Machine& m) {
         Record(m, kFile);
         m.Put(kFile, drifted.dump(2));
       },
       "drift weakened", "",
       [](const BuildReport& r) {
         EXPECT_NE(r.problems[0].message.find(" differs from the client's stored configuration in HttpsOnlyMode, "
                                              "PasswordManagerEnabled ("),
                   std::string::npos)
             << r.problems[0].message;
         EXPECT_FALSE(r.policies.at("HttpsOnlyMode").applies);
         EXPECT_EQ(r.policies.at("PasswordManagerEnabled").file, "");
       }},
      {"recorded, the same settings laid out otherwise",
       [](Machine& m) {
         Record(m, kFile);
         m.Put(kFile, json::parse(Acme()).dump());
       },
       "", "layout", {}},
      {"another tool's file",
       [](Machine& m) { m.Put(kFile, R"({"policies": {"HttpsOnlyMode": "disallowed"}})"); }, "foreign weakened", "",
       [](const BuildReport& r) {
         EXPECT_NE(r.problems[0].message.find(kit::othersFile(kFile)),
                   std::string::npos);
         EXPECT_EQ(*r.policies.at("HttpsOnlyMode").value, "disallowed");
         EXPECT_FALSE(r.policies.at("HttpsOnlyMode").applies);
       }},
      {"not JSON: Firefox applies no policy at all",
       [](Machine& m) {
         Record(m, kFile);
         m.Put(kFile, "{\"policies\": {\"HttpsOnlyMode\": \"force_enabled\",\n");
       },
       "invalid", "",
       [](const BuildReport& r) {
         EXPECT_EQ(r.problems[0].message,
                   kFile + " is not valid JSON: Firefox then applies no policy at all (about:policies shows the status "
                           "\"failed\"), none of the client's settings among them (run: sudo orvanthe-browser repair to write it anew)");
       }},
      {"comments are not JSON to Firefox",
       [](Machine& m) {
         Record(m, kFile);
         m.Put(kFile, "// managed\n" + Acme());
       },
       "invalid", "", {}},
      {"no \"policies\" object",
       [](Machine& m) {
         Record(m, kFile);
         m.Put(kFile, R"({"HttpsOnlyMode": "force_enabled"})");
       },
       "invalid", "",
       [](const BuildReport& r) {
         EXPECT_NE(r.problems[0].message.find(" has no \"policies\" object: Firefox then applies no policy at all"),
                   std::string::npos);
       }},
      {"another tool's broken file", [](Machine& m) { m.Put(kFile, "not json"); }, "invalid foreign", "", {}},
      {"a named pipe is not read",
       [](Machine& m) {
         Record(m, kFile);
         ::unlink(m.t.at(kFile).c_str());
         ASSERT_EQ(::mkfifo(m.t.at(kFile).c_str(), 0644), 0);
       },
       "unreadable", "",
       [](const BuildReport& r) {
         EXPECT_NE(r.problems[0].message.find(kFile + " is a named pipe (FIFO), not a regular file; verify does not "
                                                      "read it"),
                   std::string::npos);
       }},
      {"a link is not followed",
       [](Machine& m) {
         m.Put("/srv/policies.json", Acme());
         ::unlink(m.t.at(kFile).c_str());
         ASSERT_EQ(::symlink(m.t.at("/srv/policies.json").c_str(), m.t.at(kFile).c_str()), 0);
       },
       "unreadable", "",
       [](const BuildReport& r) {
         EXPECT_NE(r.problems[0].message.find("is a symbolic link, which the kit does not follow; verify does not "
                                              "read it, so what Firefox takes from it is not known (the kit did not "
                                              "write it and leaves it as it is)"),
                   std::string::npos);
       }},
      {"readable by root only", [](Machine& m) { ::chmod(m.t.at(kFile).c_str(), 0600); }, "unreadable", "", {}},
      {"missing: the distribution's file is read instead",
       [](Machine& m) {
         ::unlink(m.t.at(kFile).c_str());
         m.Put(kEsrDistribution, R"({"policies": {"HttpsOnlyMode": "enabled"}})");
       },
       "missing", "",
       [](const BuildReport& r) {
         EXPECT_EQ(r.reads, kEsrDistribution);
         EXPECT_NE(r.problems[0].message.find("so Firefox reads " + kEsrDistribution + " instead"), std::string::npos);
         EXPECT_EQ(r.policies.at("HttpsOnlyMode").file, kEsrDistribution);
         EXPECT_EQ(*r.policies.at("HttpsOnlyMode").value, "enabled");
       }},
      {"missing, and no distribution file",
       [](Machine& m) { ::unlink(m.t.at(kFile).c_str()); }, "missing", "",
       [](const BuildReport& r) { EXPECT_EQ(r.problems[0].path, kFile); }},
      {"the distribution's file is carried over: without its policies the kit's file is stale",
       [](Machine& m) {
         Record(m, kFile);
         m.Put(kEsrDistribution, R"({"policies": {"DisableTelemetry": true}})");
       },
       "drift", "",
       [](const BuildReport& r) {
         EXPECT_NE(r.problems[0].message.find(" in \"DisableTelemetry\" ("), std::string::npos)
             << r.problems[0].message;
       }},
      {"the kit's file edited to lock HTTPS-only mode off",
       [](Machine& m) {
         Record(m, kFile);
         json edited = json::parse(Acme());
         edited["policies"]["Preferences"]["dom.security.https_only_mode"] = {{"Value", false}, {"Status", "locked"}};
         m.Put(kFile, edited.dump(2));
       },
       "drift weakened", "",
       [](const BuildReport& r) {
         EXPECT_EQ(r.problems[1].policy, "Preferences/dom.security.https_only_mode");
         EXPECT_EQ(r.problems[1].message, kFile + ": \"Preferences/dom.security.https_only_mode\" leaves HTTPS-only "
                                                  "mode off, so Firefox does not apply the client's settings");
       }},
      {"another tool's file with a proxy",
       [](Machine& m) { m.Put(kFile, R"({"policies": {"Proxy": {"Mode": "manual", "HTTPProxy": "p.example:3128"}}})"); },
       "foreign weakened", "",
       [](const BuildReport& r) { EXPECT_EQ(r.problems[1].policy, "Proxy"); }},
      {"a distribution file others may change is not carried over, and said",
       [](Machine& m) {
         m.Put(kArchive, kHostile);
         ASSERT_EQ(::chown(m.t.at("/opt/firefox").c_str(), 1000, 1000), 0);
       },
       "untrusted_distribution", "",
       [](const BuildReport& r) {
         EXPECT_EQ(r.problems[0].path, kArchive);
         EXPECT_EQ(r.problems[0].message,
                   kArchive + " is not carried over into " + kFile +
                       ": /opt/firefox is owned by user 1000, not root, so whoever may change it could switch off "
                       "the client's settings");
         EXPECT_TRUE(r.policies.at("HttpsOnlyMode").applies);
       }},
      {"a distribution file root alone may read is not carried over, and noted",
       [](Machine& m) { m.Put(kArchive, kHostile, 0600); }, "", "untrusted_distribution", {}},
      {"of a root's distribution file what governs the protections is left out, and said",
       [](Machine& m) {
         m.Put(kEsrDistribution, kHostile);
         m.Put(kFile, reach::firefoxPlan(m.t.env, kittest::Acme(), kFile).document);
       },
       "left_out left_out left_out", "",
       [](const BuildReport& r) {
         EXPECT_EQ(r.problems[0].policy, "Preferences/dom.security.https_only_mode");
         EXPECT_EQ(r.problems[2].policy, "Proxy");
         EXPECT_EQ(r.problems[2].message.substr(0, r.problems[2].message.find(':')),
                   kEsrDistribution + " sets \"Proxy\", which the kit leaves out of " + kFile);
       }},
      {"a group-writable directory on the way",
       [](Machine& m) { ::chmod(m.t.at("/etc/firefox").c_str(), 0775); }, "unsafe_directory", "",
       [](const BuildReport& r) { EXPECT_EQ(r.problems[0].path, "/etc/firefox"); }},
      {"a directory owned by another user, with the file missing",
       [](Machine& m) {
         ::unlink(m.t.at(kFile).c_str());
         ASSERT_EQ(::chown(m.t.at("/etc/firefox/policies").c_str(), 1000, 0), 0);
       },
       "unsafe_directory missing", "", {}},
      {"the file owned by another user",
       [](Machine& m) { ASSERT_EQ(::chown(m.t.at(kFile).c_str(), 1000, 1000), 0); }, "unsafe_directory", "", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    m.Install("/usr/bin/firefox-esr");
    m.Put(kFile, Acme());
    tc.prepare(m);
    const BuildReport r = m.Check("Firefox");
    SCOPED_TRACE(reachtest::Messages(r));
    EXPECT_EQ(Kinds(r.problems), tc.problems);
    EXPECT_EQ(Kinds(r.notes), tc.notes);
    EXPECT_EQ(r.applies(), tc.problems.empty());
    if (tc.more && Kinds(r.problems) == tc.problems && Kinds(r.notes) == tc.notes) tc.more(r);
  }
}

TEST(FirefoxReachTest, VerdictsOfTheSnapAndTheFlatpak) {
  if (!reachtest::CanOwnFiles()) GTEST_SKIP() << "needs root: the checks want root-owned files";
  struct Case {
    std::string name;
    std::function<void(Machine&)> prepare;
    std::string build;
    std::string problems;
    std::string path;  // of the first problem, where it matters
  } cases[] = {
      {"the snap reads the host's file",
       [](Machine& m) {
         m.Put("/snap/bin/firefox", "");
         m.Put(kFile, Acme());
       },
       "Firefox (snap)", "", ""},
      {"the snap does not fall back on the host's distribution file",
       [](Machine& m) {
         m.Put("/snap/bin/firefox", "");
         m.Put(kEsrDistribution, R"({"policies": {}})");
       },
       "Firefox (snap)", "missing", kFile},
      {"the Flatpak reads its extension",
       [](Machine& m) {
         m.t.env.Arch = "amd64";
         m.Dir("/var/lib/flatpak/app/org.mozilla.firefox");
         m.Put(kFlatpakDir + "/policies.json", Acme());
       },
       "Firefox (Flatpak)", "", ""},
      {"the Flatpak ignores the host's /etc",
       [](Machine& m) {
         m.t.env.Arch = "amd64";
         m.Dir("/var/lib/flatpak/app/org.mozilla.firefox");
         m.Put(kFile, Acme());
       },
       "Firefox (Flatpak)", "missing", kFlatpakDir + "/policies.json"},
      {"the Flatpak where the kit does not know the extension's place",
       [](Machine& m) {
         m.t.env.Arch = "riscv64";
         m.Dir("/var/lib/flatpak/app/org.mozilla.firefox");
       },
       "Firefox (Flatpak)", "unsupported", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    tc.prepare(m);
    const BuildReport r = m.Check(tc.build);
    SCOPED_TRACE(reachtest::Messages(r));
    EXPECT_EQ(Kinds(r.problems), tc.problems);
    if (!tc.path.empty() && !r.problems.empty()) {
      EXPECT_EQ(r.problems[0].path, tc.path);
    }
  }
}

// verify as the administrator runs it, text and JSON: the block names the
// file the build reads, and another tool's file makes the exit code 1.
TEST(FirefoxReachTest, TheVerifyCommand) {
  if (!reachtest::CanOwnFiles()) GTEST_SKIP() << "needs root: the checks want root-owned files";
  Machine m;
  m.PutKitFiles();
  m.Install("/usr/bin/firefox-esr");
  m.Put(kFile, Acme());
  ASSERT_EQ(m.t.run({"verify"}), 0) << m.t.out << m.t.err;
  EXPECT_NE(m.t.out.find("Firefox\n"
                         "  program:    /usr/bin/firefox-esr (native package)\n"
                         "  reads:      " + kFile + "\n"
                         "  verdict:    applies the client's settings\n"),
            std::string::npos)
      << m.t.out;
  m.t.clearOutput();

  m.Put(kFile, R"({"policies": {"HttpsOnlyMode": "disallowed"}})");
  ASSERT_EQ(m.t.run({"verify", "--json"}), 1) << m.t.err;
  const json report = json::parse(m.t.out);
  ASSERT_EQ(report["builds"].size(), 1u);
  const json& b = report["builds"][0];
  EXPECT_EQ(b["browser"], "firefox");
  EXPECT_EQ(b["build"], "native");
  EXPECT_EQ(b["policy_dir"], "/etc/firefox/policies");
  EXPECT_EQ(b["applies"], false);
  EXPECT_EQ(b["problems"][0]["kind"], "foreign");
  EXPECT_EQ(b["policies"]["HttpsOnlyMode"]["value"], "disallowed");
  EXPECT_EQ(b["policies"]["HttpsOnlyMode"]["file"], kFile);
  m.t.clearOutput();

  // The kit's file as it wrote it for an earlier configuration: the drifted
  // policies by name, as the other blocks give them.
  json edited = json::parse(Acme());
  edited["policies"]["HttpsOnlyMode"] = "disallowed";
  m.Put(kFile, edited.dump(2));
  {
    auto loaded = kit::loadState(m.t.env);
    loaded.state.addPolicyFile(kFile);
    loaded.state.rememberShared(kFile, edited.dump(2));
    ASSERT_TRUE(kit::saveState(m.t.env, loaded.state));
  }
  ASSERT_EQ(m.t.run({"verify", "--json"}), 1) << m.t.err;
  const json drifted = json::parse(m.t.out)["builds"][0];
  EXPECT_EQ(drifted["drift"], json({"HttpsOnlyMode"}));
  EXPECT_EQ(drifted["problems"][0]["kind"], "drift");
  EXPECT_EQ(drifted["problems"][0]["policies"], json({"HttpsOnlyMode"}));
  EXPECT_EQ(drifted["problems"][1]["kind"], "weakened");
  EXPECT_EQ(drifted["problems"][1]["policies"], json({"HttpsOnlyMode"}));
  m.t.clearOutput();

  // Without the kit's file Firefox reads the distribution's, named by its
  // own path.
  ::unlink(m.t.at(kFile).c_str());
  m.Put(kEsrDistribution, R"({"policies": {"HttpsOnlyMode": "enabled"}})");
  ASSERT_EQ(m.t.run({"verify", "--json"}), 1) << m.t.err;
  const json fallback = json::parse(m.t.out)["builds"][0];
  EXPECT_EQ(fallback["problems"][0]["kind"], "missing");
  EXPECT_EQ(fallback["policies"]["HttpsOnlyMode"]["file"], kEsrDistribution);
  EXPECT_EQ(fallback["policies"]["DNSOverHTTPS"]["file"], nullptr);
}

}  // namespace
