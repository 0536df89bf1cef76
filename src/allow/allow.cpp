#include "allow/allow.h"

#include <re2/re2.h>

namespace allow {
namespace {

// The extension update URLs that the two stores publish. They go into the
// policy files as they stand; the kit itself never contacts them.
constexpr const char* kChromeWebStoreUpdateURL = "https://clients2.google.com/service/update2/crx";
constexpr const char* kEdgeAddonsUpdateURL =
    "https://edge.microsoft.com/extensionwebstorebase/v1/crx";

// Compiled on first use: only the update check needs it, and compiling it
// when the program starts cost every command more than all else it did.
const RE2& InstallerPattern() {
  static const RE2 pattern(R"(OrvantheBrowser-Setup-[0-9]{1,4}\.[0-9]{1,4}\.[0-9]{1,4}\.exe)");
  return pattern;
}

}  // namespace

const std::string& Extension::ID(std::string_view store) const {
  return store == "edge" ? EdgeID : ChromeID;
}

const Extension& Bitwarden() {
  static const Extension e{"bitwarden", "Bitwarden Password Manager",
                           "nngceckbapebfimnlniiiahkandclblb", "jbkfoedolllekgbhcbcoahefnbanhhlh"};
  return e;
}

const Extension& UBlockOriginLite() {
  static const Extension e{"ublock-origin-lite", "uBlock Origin Lite",
                           "ddkjiahejlhfcafbddmgiahcphecmpfh", "cimighlppcgcoapaliogpjjdehbnofhn"};
  return e;
}

std::string UpdateURL(std::string_view store) {
  return store == "edge" ? kEdgeAddonsUpdateURL : kChromeWebStoreUpdateURL;
}

std::string ForcelistEntry(const Extension& e, std::string_view store) {
  return e.ID(store) + ";" + UpdateURL(store);
}

bool InstallerName(std::string_view name) {
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), InstallerPattern());
}

}  // namespace allow
