#include "browser/browser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(BrowserArgsTest, ArgumentLists) {
  struct Case {
    std::string name;
    Args got;
    Args want;
  };
  const Case cases[] = {
      {"work with webmail", browser::WorkArgs("https://mail.example/"),
       {"--profile-directory=Default", "https://mail.example/"}},
      {"work without webmail", browser::WorkArgs(""), {"--profile-directory=Default"}},
      {"private profile", browser::PrivateArgs("/tmp/ovb-private-Ab3dE9"),
       {"--user-data-dir=/tmp/ovb-private-Ab3dE9", "--no-first-run", "--no-default-browser-check",
        "--disable-background-mode"}},
      {"private profile with a blank stays one argument", browser::PrivateArgs("/tmp/my dir/ovb-private-x"),
       {"--user-data-dir=/tmp/my dir/ovb-private-x", "--no-first-run", "--no-default-browser-check",
        "--disable-background-mode"}},
      {"plain work, chrome store", browser::PlainArgs("chrome", false), {}},
      {"plain work, edge store", browser::PlainArgs("edge", false), {}},
      {"plain private, chrome store", browser::PlainArgs("chrome", true), {"--incognito"}},
      {"plain private, edge store", browser::PlainArgs("edge", true), {"--inprivate"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.got, tc.want);
  }
}

}  // namespace
