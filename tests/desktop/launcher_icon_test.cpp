#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "desktop/desktop_entry.h"
#include "policy/browsers.h"
#include "support/testenv.h"

namespace {

// The value of one key of a desktop entry's text, or "" when it is missing.
std::string keyValue(const std::string& entry, const std::string& key) {
  const std::string prefix = "\n" + key + "=";
  const std::size_t at = entry.find(prefix);
  if (at == std::string::npos) return "";
  const std::size_t start = at + prefix.size();
  return entry.substr(start, entry.find('\n', start) - start);
}

// The launchers name their icon by its theme name; the .deb and the tar.gz
// install packaging/icons/<name>.svg into the hicolor theme under that name,
// so the two must agree.
TEST(LauncherIconTest, PackagesShipTheIconThatTheLaunchersName) {
  const policy::Browser chrome{"chrome", "Google Chrome", "/etc/opt/chrome/policies/managed",
                                 {"/usr/bin/google-chrome-stable"}, "chrome"};
  for (const char* mode : {"work", "private"}) {
    SCOPED_TRACE(mode);
    const std::string entry = desktop::DesktopEntry(mode, "Acme", "/usr/bin/orvanthe-browser", "1.0.0", chrome);
    const std::string icon = keyValue(entry, "Icon");
    ASSERT_FALSE(icon.empty());
    // A theme name, not a path: the desktop looks it up in the icon theme.
    EXPECT_EQ(icon.find('/'), std::string::npos);
    const std::string file = std::string(OVB_SOURCE_DIR) + "/packaging/icons/" + icon + ".svg";
    ASSERT_TRUE(testsupport::PathExists(file)) << file;
    const std::string svg = testsupport::ReadFile(file);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    // Icons of the scalable directory are square.
    EXPECT_NE(svg.find("viewBox=\"0 0 128 128\""), std::string::npos);
  }
}

}  // namespace
