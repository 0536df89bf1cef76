#include "browser/browser.h"

namespace browser {

std::vector<std::string> WorkArgs(std::string_view webmail) {
  std::vector<std::string> args{"--profile-directory=Default"};
  if (!webmail.empty()) args.emplace_back(webmail);
  return args;
}

std::vector<std::string> PrivateArgs(std::string_view dir) {
  return {"--user-data-dir=" + std::string(dir), "--no-first-run", "--no-default-browser-check",
          "--disable-background-mode"};
}

std::vector<std::string> PlainArgs(std::string_view store, bool privateWindow) {
  if (!privateWindow) return {};
  return {store == "edge" ? "--inprivate" : "--incognito"};
}

}  // namespace browser
