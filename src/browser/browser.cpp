#include "browser/browser.h"

#include "allow/allow.h"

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
  if (store == allow::kFirefoxStore) return {"--private-window"};
  return {store == "edge" ? "--inprivate" : "--incognito"};
}

std::vector<std::string> WorkArgs(std::string_view store, std::string_view webmail) {
  if (store != allow::kFirefoxStore) return WorkArgs(webmail);
  if (webmail.empty()) return {};
  return {std::string(webmail)};
}

std::vector<std::string> PrivateArgs(std::string_view store, std::string_view dir) {
  if (store != allow::kFirefoxStore) return PrivateArgs(dir);
  return {"--profile", std::string(dir), "--no-remote", "--new-instance"};
}

}  // namespace browser
