#include "kit/state.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

using kit::State;
using testsupport::Age;
using testsupport::Mode;
using testsupport::MTime;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

State setUpRecord() {
  State s;
  s.Version = "1.0.0";
  s.Browser = "chromium";
  s.ClientName = "Müller & Söhne <Berlin>";
  s.ShortcutName = "Müller Söhne";
  for (const char* dir : {"/etc/opt/chrome", "/etc/chromium", "/etc/opt/edge", "/etc/brave"})
    s.addPolicyFile(std::string(dir) + "/policies/managed/orvanthe-browser.json");
  s.addLauncher("/usr/share/applications/orvanthe-browser-work.desktop");
  s.addLauncher("/usr/share/applications/orvanthe-browser-private.desktop");
  s.addUnit("/etc/systemd/system/orvanthe-browser.service");
  s.addUnit("/etc/systemd/system/orvanthe-browser.timer");
  return s;
}

TEST(StateTest, EncodeFreshlySetUpRecord) {
  EXPECT_EQ(kit::encode(setUpRecord()),
            R"({
  "v": 1,
  "version": "1.0.0",
  "browser": "chromium",
  "client_name": "Müller & Söhne <Berlin>",
  "shortcut_name": "Müller Söhne",
  "policy_files": [
    "/etc/opt/chrome/policies/managed/orvanthe-browser.json",
    "/etc/chromium/policies/managed/orvanthe-browser.json",
    "/etc/opt/edge/policies/managed/orvanthe-browser.json",
    "/etc/brave/policies/managed/orvanthe-browser.json"
  ],
  "created_dirs": null,
  "launchers": [
    "/usr/share/applications/orvanthe-browser-work.desktop",
    "/usr/share/applications/orvanthe-browser-private.desktop"
  ],
  "units": [
    "/etc/systemd/system/orvanthe-browser.service",
    "/etc/systemd/system/orvanthe-browser.timer"
  ],
  "lifecycle": {}
}
)");
}

TEST(StateTest, EncodeOptionalMembersAndVersionOne) {
  State s;
  s.V = 0;
  s.ClientName = "Quote \" back\\slash\ttab \xE2\x80\xA8";
  s.CreatedDirs = {"/etc/brave"};
  s.Cron = "/etc/cron.daily/orvanthe-browser";
  s.Lifecycle.Off = true;
  s.Lifecycle.OffSince = "2025-03-10";
  s.Lifecycle.NotFoundDays = {"2025-03-03", "2025-03-05", "2025-03-10"};
  s.HighestManifest = "1.4.0";
  EXPECT_EQ(kit::encode(s),
            R"({
  "v": 1,
  "version": "",
  "browser": "",
  "client_name": "Quote \" back\\slash\ttab \u2028",
  "shortcut_name": "",
  "policy_files": null,
  "created_dirs": [
    "/etc/brave"
  ],
  "launchers": null,
  "units": null,
  "cron": "/etc/cron.daily/orvanthe-browser",
  "lifecycle": {
    "off": true,
    "since": "2025-03-10",
    "nf": [
      "2025-03-03",
      "2025-03-05",
      "2025-03-10"
    ]
  },
  "highest_manifest": "1.4.0"
}
)");
  // Only the days: the other lifecycle members stay out.
  State counting;
  counting.Lifecycle.NotFoundDays = {"2025-03-03"};
  EXPECT_NE(kit::encode(counting).find("  \"lifecycle\": {\n    \"nf\": [\n      \"2025-03-03\"\n    ]\n  }\n"),
            std::string::npos);
}

// The digests of the shared files come last, by path, and only when there
// are any, so that a record of an earlier release reads and writes back as
// it was; they load back as written.
TEST(StateTest, SharedFilesLastAndOnlyWhenKnown) {
  State s = setUpRecord();
  s.LauncherName = "Müller Söhne";
  s.rememberShared("/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken", "abc");
  s.rememberShared("/etc/firefox/policies/policies.json", "");
  const std::string text = kit::encode(s);
  EXPECT_TRUE(text.ends_with(R"(  "launcher_name": "Müller Söhne",
  "shared_files": {
    "/etc/firefox/policies/policies.json": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
  }
}
)")) << text;
  EXPECT_EQ(kit::encode(setUpRecord()).find("shared_files"), std::string::npos);

  TestEnv t;
  ASSERT_TRUE(kit::saveState(t.env, s));
  const auto loaded = kit::loadState(t.env);
  ASSERT_FALSE(loaded.error.has_value()) << loaded.error->message;
  EXPECT_EQ(loaded.state, s);
}

// What the kit last wrote to a shared file is known by its bytes, exactly.
TEST(StateTest, HoldsLastWriteOnlyForTheSameBytesAtTheSamePath) {
  State s;
  s.addPolicyFile("/etc/firefox/policies/policies.json");
  s.rememberShared("/etc/firefox/policies/policies.json", "{\"policies\": {}}\n");
  struct Case {
    std::string name;
    std::string path;
    std::string bytes;
    bool holds;
  } cases[] = {
      {"the same bytes", "/etc/firefox/policies/policies.json", "{\"policies\": {}}\n", true},
      {"without the last line feed", "/etc/firefox/policies/policies.json", "{\"policies\": {}}", false},
      {"other bytes", "/etc/firefox/policies/policies.json", "{\"policies\": {\"X\": 1}}\n", false},
      {"the same bytes elsewhere", "/etc/other/policies.json", "{\"policies\": {}}\n", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(s.holdsLastWrite(tc.path, tc.bytes), tc.holds);
  }
  s.forgetShared("/etc/firefox/policies/policies.json");
  EXPECT_FALSE(s.holdsLastWrite("/etc/firefox/policies/policies.json", "{\"policies\": {}}\n"));
  EXPECT_EQ(s.PolicyFiles, std::vector<std::string>{});
}

TEST(StateTest, LoadMissingFileGivesFreshRecord) {
  TestEnv t;
  auto loaded = kit::loadState(t.env);
  EXPECT_FALSE(loaded.error.has_value());
  EXPECT_EQ(loaded.state, State{});
  EXPECT_EQ(loaded.state.V, 1);
}

TEST(StateTest, LoadDamagedForms) {
  struct Case {
    std::string name;
    std::string content;
  } cases[] = {
      {"version 2", R"({"v": 2, "browser": "chrome"})"},
      {"version 0", R"({"v": 0, "browser": "chrome"})"},
      {"empty object", "{}"},
      {"not JSON", "this is not JSON"},
      {"empty file", ""},
      {"truncated", R"({"v": 1, "browser": "chr)"},
      {"trailing text", R"({"v": 1} x)"},
      {"an array", "[]"},
      {"null", "null"},
      {"v as text", R"({"v": "1"})"},
      {"v as fraction", R"({"v": 1.0})"},
      {"list as text", R"({"v": 1, "policy_files": "/etc/x"})"},
      {"number in a list", R"({"v": 1, "units": [1]})"},
      {"lifecycle as list", R"({"v": 1, "lifecycle": []})"},
      {"off as text", R"({"v": 1, "lifecycle": {"off": "yes"}})"},
      {"browser as number", R"({"v": 1, "browser": 7})"},
      {"a repeated v, the first as text", R"({"v": "1", "v": 1})"},
      {"bytes that are not UTF-8", "{\"v\": 1, \"x\": \"\xff\"}"},
      {"an escaped surrogate without its partner", R"({"v": 1, "x": "\ud800"})"},
      {"a number beyond a double with a second exponent", R"({"v": 1, "x": 1e400e5})"},
      {"shared files as a list", R"({"v": 1, "shared_files": ["/etc/x"]})"},
      {"shared files as text", R"({"v": 1, "shared_files": "/etc/x"})"},
      {"a digest as a number", R"({"v": 1, "shared_files": {"/etc/x": 7}})"},
      {"a digest as an object", R"({"v": 1, "shared_files": {"/etc/x": {}}})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    WriteFile(t.env.path("state.json"), tc.content);
    auto loaded = kit::loadState(t.env);
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_EQ(loaded.error->message,
              "the saved kit state is damaged; run: sudo orvanthe-browser repair to rebuild it from the kit's files");
    EXPECT_EQ(loaded.state, State{});
    // Loading never repairs the file.
    EXPECT_EQ(ReadFile(t.env.path("state.json")), tc.content);
  }
}

// The record is read member by member in the order of the file, as the
// other JSON records of the kit are.
TEST(StateTest, LoadReadsMembersInTheirOrder) {
  struct Case {
    std::string name;
    std::string content;
    std::function<void(State&)> change;
  } cases[] = {
      {"a repeated lifecycle object adds to the first",
       R"({"v": 1, "lifecycle": {"off": true}, "Lifecycle": {"since": "2025-03-10"}})",
       [](State& s) { s.Lifecycle.Off = true, s.Lifecycle.OffSince = "2025-03-10"; }},
      {"null after a value leaves a text and empties a list",
       R"({"v": 1, "browser": "edge", "browser": null, "units": ["/u"], "units": null, "lifecycle": null})",
       [](State& s) { s.Browser = "edge"; }},
      {"a repeated list replaces the first", R"({"v": 1, "units": ["/a", "/b"], "units": ["/c"]})",
       [](State& s) { s.Units = {"/c"}; }},
      {"numbers beyond a double in unknown members", R"({"x": 1e400, "v": 1, "y": [-2e308], "browser": "edge"})",
       [](State& s) { s.Browser = "edge"; }},
      {"a byte-order mark", "\xEF\xBB\xBF{\"v\": 1}", [](State&) {}},
      {"a repeated shared files object adds to the first; a null digest is left out",
       R"({"v": 1, "shared_files": {"/a": "1", "/b": "2"}, "Shared_Files": {"/C": "3", "/b": null}})",
       [](State& s) { s.SharedFiles = {{"/a", "1"}, {"/C", "3"}}; }},
      {"null empties the shared files", R"({"v": 1, "shared_files": {"/a": "1"}, "shared_files": null})",
       [](State&) {}},
      {"deep nesting in an unknown member",
       R"({"v": 1, "x": )" + std::string(20000, '[') + std::string(20000, ']') + "}", [](State&) {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    WriteFile(t.env.path("state.json"), tc.content);
    auto loaded = kit::loadState(t.env);
    ASSERT_FALSE(loaded.error.has_value()) << loaded.error->message;
    State want;
    tc.change(want);
    EXPECT_EQ(loaded.state, want);
  }
}

TEST(StateTest, LoadReadErrorIsNotDamage) {
  TestEnv t;
  std::filesystem::create_directories(t.env.path("state.json"));
  auto loaded = kit::loadState(t.env);
  ASSERT_TRUE(loaded.error.has_value());
  EXPECT_NE(loaded.error->message, kit::kDamagedState);
  EXPECT_NE(loaded.error->message.find("state.json"), std::string::npos) << loaded.error->message;
  EXPECT_EQ(loaded.state, State{});
}

TEST(StateTest, LoadMatchesKeysWithoutCaseAndIgnoresUnknownOnes) {
  TestEnv t;
  // "\u017F" is the long s and "\u212A" the Kelvin sign, which fold to s and k.
  WriteFile(t.env.path("state.json"), R"({
  "V": 1,
  "Browser": "edge",
  "CLIENT_NAME": "Acme",
  "\u017Fhortcut_name": "Acme",
  "policy_files": [],
  "created_dirs": null,
  "launchers": ["/usr/share/applications/orvanthe-browser-work.desktop"],
  "extra": {"anything": [1, 2, 3]},
  "Lifecycle": {"OFF": true, "since": "2025-03-10", "nf": ["2025-03-10"], "other": 1},
  "highest_manifest": null
})");
  auto loaded = kit::loadState(t.env);
  ASSERT_FALSE(loaded.error.has_value()) << loaded.error->message;
  State want;
  want.Browser = "edge";
  want.ClientName = "Acme";
  want.ShortcutName = "Acme";
  want.Launchers = {"/usr/share/applications/orvanthe-browser-work.desktop"};
  want.Lifecycle.Off = true;
  want.Lifecycle.OffSince = "2025-03-10";
  want.Lifecycle.NotFoundDays = {"2025-03-10"};
  EXPECT_EQ(loaded.state, want);

  // Saving it again writes the record's own form: the unknown keys are gone.
  ASSERT_TRUE(kit::saveState(t.env, loaded.state));
  const std::string saved = ReadFile(t.env.path("state.json"));
  EXPECT_EQ(saved, kit::encode(want));
  EXPECT_EQ(saved.find("extra"), std::string::npos);
}

TEST(StateTest, SaveRoundTripAndUnchangedBytesLeaveTheFile) {
  TestEnv t;
  State s = setUpRecord();
  s.Lifecycle.NotFoundDays = {"2025-03-03", "2025-03-05"};
  s.HighestManifest = "1.2.0";
  ASSERT_TRUE(kit::saveState(t.env, s));
  const std::string file = t.env.path("state.json");
  EXPECT_EQ(Mode(file), 0644);
  EXPECT_EQ(Mode(t.env.stateDir()), 0755);
  EXPECT_FALSE(testsupport::PathExists(file + ".tmp"));

  auto loaded = kit::loadState(t.env);
  ASSERT_FALSE(loaded.error.has_value());
  EXPECT_EQ(loaded.state, s);

  Age(file, std::chrono::hours(1));
  const long long before = MTime(file);
  ASSERT_TRUE(kit::saveState(t.env, loaded.state));
  EXPECT_EQ(MTime(file), before);

  loaded.state.addLauncher("/usr/share/applications/other.desktop");
  ASSERT_TRUE(kit::saveState(t.env, loaded.state));
  EXPECT_NE(MTime(file), before);
  EXPECT_EQ(ReadFile(file), kit::encode(loaded.state));
}

TEST(StateTest, SaveFailsWhenTheKitDirectoryCannotBeMade) {
  TestEnv t;
  WriteFile(t.at("/var/lib"), "a file where the directory belongs");
  auto r = kit::saveState(t.env, State{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Not a directory"), std::string::npos) << r.error().message;
}

TEST(StateTest, ListsHoldEachPathOnce) {
  State s;
  s.addPolicyFile("/etc/brave/policies/managed/orvanthe-browser.json");
  s.addPolicyFile("/etc/chromium/policies/managed/orvanthe-browser.json");
  s.addPolicyFile("/etc/brave/policies/managed/orvanthe-browser.json");
  EXPECT_EQ(s.PolicyFiles, (std::vector<std::string>{"/etc/brave/policies/managed/orvanthe-browser.json",
                                                     "/etc/chromium/policies/managed/orvanthe-browser.json"}));
  s.addCreatedDirs({"/etc/opt", "/etc/opt/edge"});
  s.addCreatedDirs({"/etc/opt/edge", "/etc/brave"});
  EXPECT_EQ(s.CreatedDirs, (std::vector<std::string>{"/etc/opt", "/etc/opt/edge", "/etc/brave"}));
  std::vector<std::string> list;
  kit::addUnique(list, "a");
  kit::addUnique(list, "A");
  kit::addUnique(list, "a");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "A"}));
}

TEST(StateTest, CreatedDirsDeepestFirstIsStableByLength) {
  State s;
  s.CreatedDirs = {"/etc/chromium", "/etc/chromium/policies", "/etc/opt/edge", "/etc/opt/edge/policies"};
  EXPECT_EQ(s.createdDirsDeepestFirst(),
            (std::vector<std::string>{"/etc/chromium/policies", "/etc/opt/edge/policies", "/etc/chromium",
                                      "/etc/opt/edge"}));
  EXPECT_EQ(s.CreatedDirs,
            (std::vector<std::string>{"/etc/chromium", "/etc/chromium/policies", "/etc/opt/edge",
                                      "/etc/opt/edge/policies"}));
}

TEST(StateTest, RememberManifestOnlyRises) {
  struct Case {
    std::string name;
    std::string stored;
    std::string seen;
    std::string want;
  } cases[] = {
      {"empty takes any version", "", "1.2.0", "1.2.0"},
      {"empty takes even a non-release text", "", "1.0.0-dev", "1.0.0-dev"},
      {"version order, not text order", "1.10.0", "1.2.0", "1.10.0"},
      {"newer patch", "1.10.0", "1.10.1", "1.10.1"},
      {"equal", "1.4.0", "1.4.0", "1.4.0"},
      {"older", "1.4.0", "1.3.9", "1.4.0"},
      {"new version not comparable", "1.4.0", "2.0", "1.4.0"},
      {"stored version not comparable", "1.0.0-dev", "9.9.9", "1.0.0-dev"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    State s;
    s.HighestManifest = tc.stored;
    s.rememberManifest(tc.seen);
    EXPECT_EQ(s.HighestManifest, tc.want);
  }
}

}  // namespace
