// Where each browser build reads its policies, and verify's verdicts on real
// files in a scratch root.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/env.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "reach/reach.h"
#include "support/kit_fixture.h"
#include "support/reach_machine.h"

namespace {

using reach::BuildReport;
using nlohmann::json;
using reachtest::DirOf;
using reachtest::Kinds;
using reachtest::Machine;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would end the helper and let the test run on. It belongs on the first line of a
// test, before any file is created or given another owner.
#define SKIP_WITHOUT_ROOT() \
  if (!reachtest::CanOwnFiles()) GTEST_SKIP() << "needs root: the checks want root-owned files"

// The three constants are built in this order at start-up, and kChromiumFile is made from
// kChromiumDir, so the directory has to stay above the file.
const std::string kChromiumDir = "/etc/chromium/policies/managed";
const std::string kChromiumFile = kChromiumDir + "/orvanthe-browser.json";
// Flatpak has its own word for the architecture: the cases with Arch "amd64" expect x86_64 in this
// path, and the arm64 case expects aarch64.
const std::string kFlatpakChromiumX86 =
    "/var/lib/flatpak/extension/org.chromium.Chromium.Extension.system-policies/x86_64/1/policies/managed";

// Flattens the found builds into one line each, in the order foundBuilds returns them, so a single
// string comparison pins titles, kinds, directories and order. The third column is the app id
// where there is one, otherwise the program path. A build without a policy directory still gets
// its line, which then ends in "| " as in the riscv64 case.
std::string Found(const kit::Env& env) {
  std::string out;
  for (const reach::FoundBuild& b : reach::foundBuilds(env)) {
    out += b.title + " | " + std::string(reach::buildKindWord(b.kind)) + " | " +
           (b.app.empty() ? b.program : b.app) + " | " + b.policyDir + "\n";
  }
  return out;
}

// Detection has two sources here: t.programs for programs at fixed system paths, and files in the
// scratch root for snaps and Flatpak apps. /snap/bin/brave listed in t.programs alone therefore
// yields nothing. For Ubuntu's Chromium, /usr/bin/chromium-browser is enough to report the snap,
// but once /snap/bin/chromium exists under the root the line names that program instead.
TEST(ReachTest, BuildsFoundAndWhereTheyRead) {
  struct Case {
    std::string name;
    std::set<std::string> programs;      // through Exists
    std::vector<std::string> underRoot;  // snap programs and Flatpak apps
    std::string arch;
    std::string want;
  } cases[] = {
      {"nothing installed", {}, {}, "amd64", ""},
      {"native packages, first program of each",
       {"/opt/google/chrome/google-chrome", "/usr/bin/microsoft-edge", "/usr/bin/brave"},
       {},
       "amd64",
       "Google Chrome | native | /opt/google/chrome/google-chrome | /etc/opt/chrome/policies/managed\n"
       "Microsoft Edge | native | /usr/bin/microsoft-edge | /etc/opt/edge/policies/managed\n"
       "Brave | native | /usr/bin/brave | /etc/brave/policies/managed\n"},
      {"Ubuntu's transitional chromium-browser is no native Chromium",
       {"/usr/bin/chromium-browser"},
       {},
       "amd64",
       "Chromium (Ubuntu snap) | snap | /usr/bin/chromium-browser | /etc/chromium-browser/policies/managed\n"},
      {"native Chromium beside the Ubuntu snap",
       {"/usr/bin/chromium", "/usr/bin/chromium-browser"},
       {"/snap/bin/chromium"},
       "amd64",
       "Chromium | native | /usr/bin/chromium | /etc/chromium/policies/managed\n"
       "Chromium (Ubuntu snap) | snap | /snap/bin/chromium | /etc/chromium-browser/policies/managed\n"},
      {"snap programs count only under the root", {"/snap/bin/brave"}, {}, "amd64", ""},
      {"Brave snap", {}, {"/snap/bin/brave"}, "amd64", "Brave (snap) | snap | /snap/bin/brave | /etc/brave/policies/managed\n"},
      {"Flatpaks on amd64",
       {},
       {"/var/lib/flatpak/app/com.brave.Browser", "/var/lib/flatpak/app/org.chromium.Chromium",
        "/var/lib/flatpak/app/com.google.Chrome", "/var/lib/flatpak/app/com.microsoft.Edge"},
       "amd64",
       "Google Chrome (Flatpak) | flatpak | com.google.Chrome | /etc/opt/chrome/policies/managed\n"
       "Chromium (Flatpak) | flatpak | org.chromium.Chromium | " + kFlatpakChromiumX86 + "\n"
       "Microsoft Edge (Flatpak) | flatpak | com.microsoft.Edge | /etc/opt/edge/policies/managed\n"
       "Brave (Flatpak) | flatpak | com.brave.Browser | /etc/brave/policies/managed\n"},
      {"Flatpak Chromium on arm64",
       {},
       {"/var/lib/flatpak/app/org.chromium.Chromium"},
       "arm64",
       "Chromium (Flatpak) | flatpak | org.chromium.Chromium | "
       "/var/lib/flatpak/extension/org.chromium.Chromium.Extension.system-policies/aarch64/1/policies/managed\n"},
      {"Flatpak Chromium on an architecture Flatpak has no name for",
       {},
       {"/var/lib/flatpak/app/org.chromium.Chromium"},
       "riscv64",
       "Chromium (Flatpak) | flatpak | org.chromium.Chromium | \n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh environment for each case, so files written for one case cannot make a build appear
    // in the next.
    testsupport::TestEnv t;
    t.env.Arch = tc.arch;
    t.programs = tc.programs;
    // Empty files are enough, even for the Flatpak apps, which are directories on a real machine:
    // the expected lines depend on the path existing, not on what is there.
    for (const std::string& p : tc.underRoot) testsupport::WriteFile(t.at(p), "");
    EXPECT_EQ(Found(t.env), tc.want);
  }
}

// Chromium is present three ways here, as native package, snap and Flatpak, and two directories
// come back: those of the snap and the Flatpak. The native one is left out, and so are the Brave
// snap and Flatpak Chrome, because they read the same /etc directories as the native Brave and
// Chrome.
TEST(ReachTest, ExtraPolicyDirsAreThoseOutsideTheBrowserTable) {
  testsupport::TestEnv t;
  t.env.Arch = "amd64";
  t.programs = {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"};
  for (const char* p : {"/snap/bin/chromium", "/snap/bin/brave", "/var/lib/flatpak/app/org.chromium.Chromium",
                        "/var/lib/flatpak/app/com.google.Chrome"})
    testsupport::WriteFile(t.at(p), "");
  std::vector<std::string> got;
  // The browser key goes in front of the directory, so the comparison also shows that both extra
  // directories take the policies of the "chromium" entry.
  for (const reach::ExtraPolicyDir& e : reach::extraPolicyDirs(t.env)) got.push_back(e.browser.Key + " " + e.dir);
  EXPECT_EQ(got, (std::vector<std::string>{"chromium /etc/chromium-browser/policies/managed",
                                           "chromium " + kFlatpakChromiumX86}));
}

// Comments, one trailing comma after a value and a leading byte order mark are accepted; a comma
// with no value before it, a missing brace and an open comment are not. The string cases guard
// against a simple textual removal of commas: ",}" and an escaped quote followed by ",]" must come
// through unchanged.
TEST(ReachTest, PolicyFilesAreReadTheWayTheBrowserReadsThem) {
  struct Case {
    std::string name;
    std::string text;
    // An empty optional differs from any parsed value, so a rejected text cannot be mistaken for
    // one that holds JSON null. In the expected values, a braced list whose members are all pairs
    // starting with a string becomes an object, while {1, 2} becomes an array.
    std::optional<json> want;  // nothing: the browser cannot parse it
  } cases[] = {
      {"plain object", R"({"a": 1})", json{{"a", 1}}},
      {"line and block comments", "// head\n{\"a\": /* one */ 1 // tail\n}", json{{"a", 1}}},
      {"trailing commas in object and list", R"({"a": [1, 2,], "b": {"c": true,},})",
       json{{"a", {1, 2}}, {"b", {{"c", true}}}}},
      {"trailing comma before a comment and the brace", "{\"a\": 1, // more later\n}", json{{"a", 1}}},
      {"a comma and brace inside a string stay", R"({"a": ",}", "b": "x\",]"})", json{{"a", ",}"}, {"b", "x\",]"}}},
      {"a byte order mark", "\xEF\xBB\xBF{\"a\": 1}", json{{"a", 1}}},
      {"a list of nothing but a comma", R"({"a": [,]})", std::nullopt},
      {"two commas", R"({"a": 1,,})", std::nullopt},
      {"a comma after the colon", R"({"a":,})", std::nullopt},
      {"cut short", R"({"a": 1)", std::nullopt},
      {"an unclosed comment", "{\"a\": 1} /* ", std::nullopt},
      {"not an object is still read", "[1]", json::array({1})},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(reach::readPolicyJSON(tc.text), tc.want);
  }
}

// Policies for extensions are taken out of the nested "3rdparty" object and given a flat name,
// 3rdparty/extensions/<id>/<key>, so each key can be compared between files by itself. "3rdparty"
// does not appear as a policy of its own, and its "junk" member is dropped.
TEST(ReachTest, ExtensionPoliciesAreNamedPerExtension) {
  const auto got = reach::policiesOf(json::parse(R"({
    "HttpsOnlyMode": "force_enabled",
    "3rdparty": {"extensions": {"abc": {"environment": {"base": "x"}, "other": 1}}, "junk": 2}
  })"));
  std::vector<std::string> names;
  for (const auto& [name, value] : got) names.push_back(name);
  // The expected order is by bytes: the digit 3 sorts before H, and "environment" before "other".
  EXPECT_EQ(names, (std::vector<std::string>{"3rdparty/extensions/abc/environment", "3rdparty/extensions/abc/other",
                                             "HttpsOnlyMode"}));
  // Flattening stops at the extension's own keys: the object under "environment" stays whole as
  // one value and is not split into a further name for "base".
  EXPECT_EQ(got.at("3rdparty/extensions/abc/environment"), json({{"base", "x"}}));
}

// The Chromium .deb reading /etc/chromium/policies/managed, with the kit's
// file written as the kit writes it unless the case changes it.
TEST(ReachTest, VerdictsOnTheManagedDirectory) {
  SKIP_WITHOUT_ROOT();
  // Kept as text, so that the case about the replaced list can parse its own copy and append to it
  // without changing what the other cases use.
  const std::string forcelist = json(policy::Policies(kittest::Acme(), *policy::ByKey("chromium"))
                                         ["ExtensionInstallForcelist"]).dump();
  struct Case {
    std::string name;
    std::function<void(Machine&)> prepare;
    std::string problems;  // kinds, in order
    // Kinds again, in the same form as the problems. Notes do not stop the client from applying,
    // whereas one problem does, which is what the applies() check in the loop below relies on.
    std::string notes;
    // Further checks for the case, left empty where the kinds say enough. They run after the kinds
    // have matched, so they may index problems[0] or notes[0] when the case expects one.
    std::function<void(const BuildReport&)> more;
  } cases[] = {
      {"the kit's file alone", [](Machine&) {}, "", "",
       [](const BuildReport& r) {
         // A failed ASSERT leaves just this lambda, not the test. It is needed before at(), which
         // would throw if the policy were absent; the one on o.value likewise comes before the
         // dereference.
         ASSERT_EQ(r.policies.count("HttpsOnlyMode"), 1u);
         const auto& o = r.policies.at("HttpsOnlyMode");
         EXPECT_TRUE(o.applies);
         EXPECT_EQ(o.file, "orvanthe-browser.json");
         ASSERT_TRUE(o.value);
         EXPECT_EQ(*o.value, "force_enabled");
         EXPECT_TRUE(o.conflicts.empty());
         EXPECT_EQ(r.policies.size(), 8u);  // the seven policies and the vault address of the extension
       }},
      {"a foreign file after ours wins",
       [](Machine& m) { m.Put(kChromiumDir + "/zz-other.json", R"({"HttpsOnlyMode": "allowed"})"); }, "override", "",
       [](const BuildReport& r) {
         EXPECT_EQ(r.problems[0].path, kChromiumDir + "/zz-other.json");
         EXPECT_EQ(r.problems[0].policy, "HttpsOnlyMode");
         EXPECT_EQ(r.problems[0].value, json("allowed"));
         // Files are read in name order and the last one to set a policy wins. "zz-other.json"
         // sorts after "orvanthe-browser.json", so it becomes the file in force and the kit's own
         // file moves to the list of conflicts.
         const auto& o = r.policies.at("HttpsOnlyMode");
         EXPECT_FALSE(o.applies);
         EXPECT_EQ(o.file, "zz-other.json");
         EXPECT_EQ(o.conflicts, std::vector<std::string>{"orvanthe-browser.json"});
       }},
      {"a foreign file before ours loses",
       [](Machine& m) { m.Put(kChromiumDir + "/aa.json", R"({"HttpsOnlyMode": "allowed", "Other": 1})"); }, "",
       "conflict",
       [](const BuildReport& r) {
         // The same contest the other way round: "aa.json" sorts first and loses, so there is a
         // note and no problem. Its "Other" policy brings no second note, since the kit does not
         // set that one.
         EXPECT_EQ(r.notes[0].path, kChromiumDir + "/aa.json");
         EXPECT_EQ(r.notes[0].policy, "HttpsOnlyMode");
         const auto& o = r.policies.at("HttpsOnlyMode");
         EXPECT_TRUE(o.applies);
         EXPECT_EQ(o.conflicts, std::vector<std::string>{"aa.json"});
       }},
      {"names sort by bytes: upper case before lower case",
       [](Machine& m) { m.Put(kChromiumDir + "/Z.json", R"({"HttpsOnlyMode": "allowed"})"); }, "", "conflict", {}},
      {"an unparseable file after ours is skipped",
       [](Machine& m) { m.Put(kChromiumDir + "/zz-broken.json", R"({"HttpsOnlyMode": "allowed")"); }, "", "skipped",
       [](const BuildReport& r) { EXPECT_TRUE(r.policies.at("HttpsOnlyMode").applies); }},
      {"a file that is no object is skipped",
       [](Machine& m) { m.Put(kChromiumDir + "/zz-list.json", R"(["HttpsOnlyMode"])"); }, "", "skipped", {}},
      {"comments and trailing commas do not save the client",
       [](Machine& m) {
         // The block comment, line comment and trailing comma do not make this file unreadable to
         // the browser. It counts in full, and its 1 replaces the client's value.
         m.Put(kChromiumDir + "/zz-commented.json",
               "{\n  // relaxed for the lab\n  \"SafeBrowsingProtectionLevel\": 1, /* standard */\n}\n");
       },
       "override", "",
       [](const BuildReport& r) { EXPECT_EQ(*r.policies.at("SafeBrowsingProtectionLevel").value, json(1)); }},
      {"a list is replaced whole, not merged",
       [&](Machine& m) {
         // The kit's list has two entries and this copy gets a third. The browser takes the later
         // file's list as it is, so the effective size is 3; two lists joined end to end would
         // give 5.
         json longer = json::parse(forcelist);
         longer.push_back("aaaabbbbccccddddeeeeffffgggghhhh;https://example.invalid/crx");
         m.Put(kChromiumDir + "/zz-more.json", json{{"ExtensionInstallForcelist", longer}}.dump());
       },
       "override", "",
       [](const BuildReport& r) { EXPECT_EQ(r.policies.at("ExtensionInstallForcelist").value->size(), 3u); }},
      {"the same value after ours is only a note",
       [](Machine& m) { m.Put(kChromiumDir + "/zz-same.json", R"({"HttpsOnlyMode": "force_enabled"})"); }, "",
       "same_value",
       [](const BuildReport& r) {
         // The policy still applies because the value in force equals the wanted one, even though
         // the file credited with it is the foreign one. Which file wins and whether the client
         // applies are separate answers.
         EXPECT_TRUE(r.policies.at("HttpsOnlyMode").applies);
         EXPECT_EQ(r.policies.at("HttpsOnlyMode").file, "zz-same.json");
       }},
      {"a file after ours that only others may not read is skipped",
       [](Machine& m) { m.Put(kChromiumDir + "/zz-private.json", R"({"HttpsOnlyMode": "allowed"})", 0600); }, "",
       "skipped", {}},
      {"a group-writable directory on the way",
       [](Machine& m) { ::chmod(m.t.at("/etc/chromium").c_str(), 0775); }, "unsafe_directory", "",
       [](const BuildReport& r) { EXPECT_EQ(r.problems[0].path, "/etc/chromium"); }},
      {"a directory owned by another user",
       [](Machine& m) { ASSERT_EQ(::chown(m.t.at("/etc/chromium/policies").c_str(), 1000, 0), 0); },
       "unsafe_directory", "",
       [](const BuildReport& r) { EXPECT_EQ(r.problems[0].path, "/etc/chromium/policies"); }},
      {"a foreign file after ours that its owner may change",
       [](Machine& m) {
         // The policy in this file is one the kit does not set, so nothing is overridden and
         // ownership is the sole cause of the verdict: user 1000 could later write any policy into
         // a file that is read after the kit's.
         m.Put(kChromiumDir + "/zz-tool.json", R"({"Other": 1})");
         ASSERT_EQ(::chown(m.t.at(kChromiumDir + "/zz-tool.json").c_str(), 1000, 1000), 0);
       },
       "unsafe_directory", "", {}},
      {"a directory others may not enter",
       [](Machine& m) { ::chmod(m.t.at("/etc/chromium").c_str(), 0750); }, "unreadable", "", {}},
      {"the kit's file readable by root only",
       [](Machine& m) { ::chmod(m.t.at(kChromiumFile).c_str(), 0600); }, "unreadable", "", {}},
      {"a temporary file of an interrupted write",
       [](Machine& m) { m.Put(kChromiumDir + "/orvanthe-browser.json.0123456789ab.tmp", "{\"HttpsOn"); }, "leftover",
       "", {}},
      {"the temporary name of earlier kit versions",
       [](Machine& m) { m.Put(kChromiumDir + "/orvanthe-browser.json.tmp", "{}"); }, "leftover", "", {}},
      {"a hand edit is drift",
       [](Machine& m) {
         // Starts from the full set the kit would write, then changes one policy and removes
         // another, so that drift has to be noticed both as a different value and as an absent
         // key.
         json doc = policy::Policies(kittest::Acme(), *policy::ByKey("chromium"));
         doc["HttpsOnlyMode"] = "allowed";
         doc.erase("PasswordManagerEnabled");
         m.Put(kChromiumFile, doc.dump(2));
       },
       "drift", "",
       [](const BuildReport& r) {
         // The message has to name both policies in sorted order, and the opening bracket right
         // after them shows that no third name was added.
         EXPECT_NE(r.problems[0].message.find("in HttpsOnlyMode, PasswordManagerEnabled ("), std::string::npos)
             << r.problems[0].message;
         EXPECT_FALSE(r.policies.at("HttpsOnlyMode").applies);
         // A policy that no file sets still has an entry in the report, with an empty file name,
         // so at() does not throw here.
         EXPECT_EQ(r.policies.at("PasswordManagerEnabled").file, "");
       }},
      {"the same settings laid out otherwise",
       [](Machine& m) { m.Put(kChromiumFile, policy::Policies(kittest::Acme(), *policy::ByKey("chromium")).dump()); },
       "", "layout", {}},
      {"the kit's file is not JSON", [](Machine& m) { m.Put(kChromiumFile, "{\"HttpsOnlyMode\": "); }, "invalid", "",
       {}},
      {"the kit's file is missing", [](Machine& m) { ::unlink(m.t.at(kChromiumFile).c_str()); }, "missing", "", {}},
      {"the managed directory is missing",
       [](Machine& m) {
         ::unlink(m.t.at(kChromiumFile).c_str());
         ::rmdir(m.t.at(kChromiumDir).c_str());
       },
       "missing", "",
       [](const BuildReport& r) { EXPECT_EQ(r.problems[0].path, kChromiumDir); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    m.Install("/usr/bin/chromium");
    // The kit's file has to be in place before prepare runs, because many cases overwrite it,
    // remove it or change its mode, and the others add files beside it.
    m.PutOwn(kChromiumDir, "chromium");
    tc.prepare(m);
    const BuildReport r = m.Check("Chromium");
    // Adds the report's messages to the trace, so a mismatch in the short kind words below also
    // shows the reasons behind them.
    SCOPED_TRACE(reachtest::Messages(r));
    EXPECT_EQ(Kinds(r.problems), tc.problems);
    EXPECT_EQ(Kinds(r.notes), tc.notes);
    EXPECT_EQ(r.applies(), tc.problems.empty());
    // The kinds are compared again because EXPECT_EQ does not stop the case: after a mismatch the
    // lists may be empty, and the checks in more would index past their end.
    if (tc.more && Kinds(r.problems) == tc.problems && Kinds(r.notes) == tc.notes) tc.more(r);
  }
}

// Covers the builds whose verdict depends on more than the managed directory: Chrome's enrolment
// file, the permissions of Flatpak apps, the snaps, and Chromium builds that read a directory of
// their own.
TEST(ReachTest, VerdictsOfOtherBuilds) {
  SKIP_WITHOUT_ROOT();
  const std::string token = kittest::Acme().ChromeEnrollmentToken;
  const std::string enrolment = std::string(reach::kChromeEnrollmentFile);
  const std::string edgeMeta = "/var/lib/flatpak/app/com.microsoft.Edge/current/active/metadata";
  // Writes an app metadata file in Flatpak's key file format. The argument is the raw value of the
  // filesystems key, entries separated by semicolons, so "host;" gives the line
  // "filesystems=host;". The path is captured by copy, and the cases below hold this lambda by
  // reference while the test runs.
  const auto edgeFlatpak = [=](Machine& m, const std::string& filesystems) {
    m.Put(edgeMeta, "[Application]\nname=com.microsoft.Edge\n\n[Context]\nshared=network;ipc;\nfilesystems=" +
                        filesystems + "\n");
  };
  struct Case {
    std::string name;
    std::function<void(Machine&)> prepare;
    // The title of the build exactly as foundBuilds gives it, since Check is asked for the build
    // by that name.
    std::string build;
    std::string problems;
    std::string notes;
    std::string path;  // of the first problem, where it matters
  } cases[] = {
      {"Chrome enrolled through its file",
       [&](Machine& m) {
         m.Install("/usr/bin/google-chrome");
         // The spaces before the token and the newline after it are deliberate: the file must
         // still count as holding the right token.
         m.Put(enrolment, "  " + token + "\n");
       },
       "Google Chrome", "", "", ""},
      {"Chrome's enrolment file missing", [](Machine& m) { m.Install("/usr/bin/google-chrome"); }, "Google Chrome",
       "enrollment", "", "/etc/opt/chrome/policies/enrollment"},
      {"Chrome's enrolment file with another token",
       [&](Machine& m) {
         m.Install("/usr/bin/google-chrome");
         m.Put(enrolment, "someone-else_0123456789\n");
       },
       "Google Chrome", "enrollment", "", enrolment},
      {"Flatpak Edge that sees the host's /etc",
       [&](Machine& m) { edgeFlatpak(m, "xdg-download;host-etc:ro;"); }, "Microsoft Edge (Flatpak)", "", "", ""},
      {"Flatpak Edge with host-etc taken away by the system override",
       [&](Machine& m) {
         edgeFlatpak(m, "host-etc;");
         // The leading "!" withdraws a permission. The app's own metadata still grants host-etc,
         // so the expected path is that of the override, the file that has to change.
         m.Put("/var/lib/flatpak/overrides/com.microsoft.Edge", "[Context]\nfilesystems=!host-etc;\n");
       },
       "Microsoft Edge (Flatpak)", "sandbox", "", "/var/lib/flatpak/overrides/com.microsoft.Edge"},
      {"Flatpak Edge with host taken away by one user's global override",
       [&](Machine& m) {
         edgeFlatpak(m, "host;");
         // Bob has a home directory but no override, while Alice's "global" file applies to all
         // her Flatpak apps. One affected user is enough for a sandbox problem, and the path names
         // that user's file.
         m.Dir("/home/bob");
         m.Put("/home/alice/.local/share/flatpak/overrides/global", "[Context]\nfilesystems=!host;\n");
       },
       "Microsoft Edge (Flatpak)", "sandbox", "", "/home/alice/.local/share/flatpak/overrides/global"},
      {"an override of host leaves host-etc",
       [&](Machine& m) {
         edgeFlatpak(m, "host-etc;");
         // Withdrawing "host" does not touch a separate "host-etc" grant. The app asked for
         // host-etc by name, so it still sees the host's /etc and no problem is expected.
         m.Put("/var/lib/flatpak/overrides/global", "[Context]\nfilesystems=!host\n");
       },
       "Microsoft Edge (Flatpak)", "", "", ""},
      {"a user override that grants host-etc again",
       [&](Machine& m) {
         edgeFlatpak(m, "host-etc;");
         m.Put("/var/lib/flatpak/overrides/com.microsoft.Edge", "[Context]\nfilesystems=!host-etc;\n");
         // This grant sits in root's home and restores access for root alone. The system-wide
         // override still holds for other users, so the problem remains and points at the system
         // file.
         m.Put("/root/.local/share/flatpak/overrides/com.microsoft.Edge", "[Context]\nfilesystems=host-etc;\n");
       },
       "Microsoft Edge (Flatpak)", "sandbox", "", "/var/lib/flatpak/overrides/com.microsoft.Edge"},
      {"Flatpak Edge without host /etc in its permissions",
       [&](Machine& m) { edgeFlatpak(m, "xdg-download;"); }, "Microsoft Edge (Flatpak)", "sandbox", "", ""},
      {"Flatpak Edge whose permissions cannot be read",
       [](Machine& m) { m.Dir("/var/lib/flatpak/app/com.microsoft.Edge"); }, "Microsoft Edge (Flatpak)", "sandbox",
       "", edgeMeta},
      {"the Brave snap never reads /etc/brave", [](Machine& m) { m.Put("/snap/bin/brave", ""); }, "Brave (snap)",
       "sandbox", "", ""},
      {"Ubuntu's Chromium reads /etc/chromium-browser",
       [](Machine& m) {
         m.Put("/snap/bin/chromium", "");
         // PutOwnEverywhere in the loop does not reach this directory: the next case leaves out
         // this step and is reported as missing.
         m.PutOwn("/etc/chromium-browser/policies/managed", "chromium");
       },
       "Chromium (Ubuntu snap)", "", "", ""},
      {"Ubuntu's Chromium without the kit's file there", [](Machine& m) { m.Put("/snap/bin/chromium", ""); },
       "Chromium (Ubuntu snap)", "missing", "", "/etc/chromium-browser"},
      {"the Flatpak Chromium reads its extension",
       [](Machine& m) {
         m.Dir("/var/lib/flatpak/app/org.chromium.Chromium");
         // The Flatpak Chromium takes its policies from this extension directory, so the app needs
         // no access to the host's /etc. No metadata is written here, and still no sandbox problem
         // is expected, unlike for Edge.
         m.PutOwn(kFlatpakChromiumX86, "chromium");
       },
       "Chromium (Flatpak)", "", "", ""},
      {"the Flatpak Chromium ignores /etc/chromium",
       [](Machine& m) { m.Dir("/var/lib/flatpak/app/org.chromium.Chromium"); }, "Chromium (Flatpak)", "missing", "",
       "/var/lib/flatpak/extension"},
      {"no stored configuration to compare with",
       [](Machine& m) {
         // Only the stored configuration goes away; the policy files written by PutOwnEverywhere
         // stay. The verdict shows that files in place are not enough when there is nothing to
         // derive the wanted policies from.
         m.Install("/usr/bin/brave");
         ::unlink(m.t.at("/var/lib/orvanthe-browser/config.json").c_str());
       },
       "Brave", "no_configuration", "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    // Written before prepare, so a case can remove or replace any of it. It also means that a
    // problem in this table comes from what the case changed or from the build reading somewhere
    // else.
    m.PutOwnEverywhere();
    tc.prepare(m);
    const BuildReport r = m.Check(tc.build);
    SCOPED_TRACE(reachtest::Messages(r));
    EXPECT_EQ(Kinds(r.problems), tc.problems);
    EXPECT_EQ(Kinds(r.notes), tc.notes);
    // An empty path in the table means it is not checked. The second condition avoids indexing an
    // empty list when an expected problem did not appear, which the check of the kinds has already
    // reported. The path may lie above the file concerned: for Ubuntu's Chromium it is
    // /etc/chromium-browser, not the managed directory below it.
    if (!tc.path.empty() && !r.problems.empty()) {
      EXPECT_EQ(r.problems[0].path, tc.path);
    }
  }
}

// The kit's files are all in place and readable here, yet the report must hold exactly one
// problem, "switched_off". It goes to checkBuild directly so that it can pass its own expectation
// instead of the one Check would use.
TEST(ReachTest, SwitchedOffClientAppliesNothing) {
  SKIP_WITHOUT_ROOT();
  Machine m;
  m.Install("/usr/bin/chromium");
  m.PutOwnEverywhere();
  const auto builds = reach::foundBuilds(m.t.env);
  // Has to be an ASSERT, since builds[0] is used next. The count also shows that policy
  // directories written for every browser do not by themselves make a browser count as installed.
  ASSERT_EQ(builds.size(), 1u);
  const BuildReport r = reach::checkBuild(m.t.env, builds[0], {kittest::Acme(), true, false, {}});
  EXPECT_EQ(Kinds(r.problems), "switched_off");
}

}  // namespace
