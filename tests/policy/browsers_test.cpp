#include "policy/browsers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using policy::Browser;

TEST(BrowserTableTest, ByKeyForgivesSpaceAndCase) {
  struct Case {
    std::string name;
    std::string key;
    std::string want;  // empty: not found
  } cases[] = {
      {"capitalised with spaces", " Chrome ", "chrome"},
      {"upper case", "EDGE", "edge"},
      {"tab and line feed", "\tbrave\n", "brave"},
      {"exact", "chromium", "chromium"},
      {"empty", "", ""},
      {"only white space", "  ", ""},
      {"package name", "google-chrome", ""},
      {"inner space", "chro mium", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto b = policy::ByKey(tc.key);
    if (tc.want.empty()) {
      EXPECT_EQ(b, nullptr);
    } else {
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->Key, tc.want);
    }
  }
}

TEST(BrowserTableTest, TableOrderKeysAndPolicyPaths) {
  EXPECT_EQ(policy::Keys(), (std::vector<std::string>{"chrome", "chromium", "edge", "brave", "firefox"}));
  std::vector<std::string> paths, titles, stores;
  for (const Browser& b : policy::Browsers()) {
    paths.push_back(b.PolicyPath());
    titles.push_back(b.Title);
    stores.push_back(b.Store);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/etc/opt/chrome/policies/managed/orvanthe-browser.json",
                                             "/etc/chromium/policies/managed/orvanthe-browser.json",
                                             "/etc/opt/edge/policies/managed/orvanthe-browser.json",
                                             "/etc/brave/policies/managed/orvanthe-browser.json"}));
  EXPECT_EQ(titles, (std::vector<std::string>{"Google Chrome", "Chromium", "Microsoft Edge", "Brave"}));
  EXPECT_EQ(stores, (std::vector<std::string>{"chrome", "chrome", "edge", "chrome"}));
  // Firefox comes after the Chromium family's table, with its one file.
  const std::vector<Browser>& all = policy::AllBrowsers();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.back().Key, "firefox");
  EXPECT_TRUE(all.back().IsFirefox());
  EXPECT_EQ(all.back().PolicyPath(), "/etc/firefox/policies/policies.json");
  for (const Browser& b : policy::Browsers()) EXPECT_FALSE(b.IsFirefox()) << b.Key;
  EXPECT_EQ(policy::ByKey(" FireFox ")->Title, "Firefox");
  // Lookups hand out the table's own rows, which no caller can change.
  EXPECT_EQ(policy::ByKey("chrome"), &policy::AllBrowsers().front());
  EXPECT_EQ(policy::ByKey("chrome")->Exes.size(), 3u);
}

}  // namespace
