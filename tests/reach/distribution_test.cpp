// Whether a distribution's policies.json may be carried over: only root may
// have been able to write it and everyone may read it, links on the way
// followed and judged too; on real files in a scratch root.
#include "reach/distribution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

using testsupport::TestEnv;
using testsupport::WriteFile;

const std::string kFile = "/opt/firefox/distribution/policies.json";
const std::string kPolicies = "{\"policies\": {}}";

void Link(TestEnv& t, const std::string& target, const std::string& at) {
  std::filesystem::create_directories(std::filesystem::path(t.at(at)).parent_path());
  std::filesystem::create_symlink(target, t.at(at));
}

TEST(DistributionTest, OnlyAFileRootAloneCanChangeIsTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the cases chown files to another user";
  struct Case {
    std::string name;
    std::string path;
    std::function<void(TestEnv&)> place;
    std::string found;  // the system path the file is found at; empty: refused
    std::string why;    // the words of the refusal
    bool othersMayWrite;
  } cases[] = {
      {"root's, mode 0644", kFile, [](TestEnv& t) { WriteFile(t.at(kFile), kPolicies); }, kFile, "", false},
      {"Debian's relative link to /usr/share",
       "/usr/lib/firefox-esr/distribution/policies.json",
       [](TestEnv& t) {
         WriteFile(t.at("/usr/share/firefox-esr/distribution/policies.json"), kPolicies);
         Link(t, "../../share/firefox-esr/distribution", "/usr/lib/firefox-esr/distribution");
       },
       "/usr/share/firefox-esr/distribution/policies.json", "", false},
      {"an absolute link, followed from the scratch root",
       kFile,
       [](TestEnv& t) {
         WriteFile(t.at("/etc/firefox-dist/policies.json"), kPolicies);
         Link(t, "/etc/firefox-dist", "/opt/firefox/distribution");
       },
       "/etc/firefox-dist/policies.json", "", false},
      {"Mozilla's archive unpacked by a user",
       kFile,
       [](TestEnv& t) {
         WriteFile(t.at(kFile), kPolicies);
         ASSERT_EQ(::chown(t.at("/opt/firefox").c_str(), 1000, 1000), 0);
       },
       "", "/opt/firefox is owned by user 1000, not root", true},
      {"the file a user's",
       kFile,
       [](TestEnv& t) {
         WriteFile(t.at(kFile), kPolicies);
         ASSERT_EQ(::chown(t.at(kFile).c_str(), 1000, 0), 0);
       },
       "", kFile + " is owned by user 1000, not root", true},
      {"a directory writable by others",
       kFile,
       [](TestEnv& t) {
         WriteFile(t.at(kFile), kPolicies);
         ::chmod(t.at("/opt/firefox/distribution").c_str(), 0775);
       },
       "", "/opt/firefox/distribution is writable by group or others (mode 0775)", true},
      {"the file writable by its group", kFile, [](TestEnv& t) { WriteFile(t.at(kFile), kPolicies, 0664); }, "",
       kFile + " is writable by group or others (mode 0664)", true},
      {"a link that leads through a user's directory",
       kFile,
       [](TestEnv& t) {
         WriteFile(t.at("/home/user/dist/policies.json"), kPolicies);
         ASSERT_EQ(::chown(t.at("/home/user").c_str(), 1000, 1000), 0);
         Link(t, "/home/user/dist", "/opt/firefox/distribution");
       },
       "", "/home/user is owned by user 1000, not root", true},
      {"a link to a directory with a file root alone may read",
       kFile,
       [](TestEnv& t) {
         WriteFile(t.at("/srv/dist/policies.json"), kPolicies, 0600);
         Link(t, "/srv/dist", "/opt/firefox/distribution");
       },
       "", "/srv/dist/policies.json is not readable by everyone (mode 0600)", false},
      {"a link at the end is left for the reader to refuse",
       kFile,
       [](TestEnv& t) {
         WriteFile(t.at("/srv/policies.json"), kPolicies);
         Link(t, "/srv/policies.json", kFile);
       },
       kFile, "", false},
      {"a link into a directory closed to others",
       kFile,
       [](TestEnv& t) {
         WriteFile(t.at("/root/dist/policies.json"), kPolicies);
         ::chmod(t.at("/root").c_str(), 0700);
         Link(t, "/root/dist", "/opt/firefox/distribution");
       },
       "", "/root is not open to everyone (mode 0700)", false},
      {"links in a loop",
       kFile,
       [](TestEnv& t) {
         Link(t, "b", "/opt/firefox/a");
         Link(t, "a", "/opt/firefox/b");
         Link(t, "a", "/opt/firefox/distribution");
       },
       "", kFile + " leads through too many links", false},
      {"missing", kFile, [](TestEnv&) {}, "", "/opt does not exist", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    tc.place(t);
    const auto got = reach::trustedFile(t.env, tc.path);
    if (tc.found.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().words, tc.why);
      EXPECT_EQ(got.error().othersMayWrite, tc.othersMayWrite);
    } else {
      ASSERT_TRUE(got) << got.error().words;
      EXPECT_EQ(*got, tc.found);
    }
  }
}

}  // namespace
