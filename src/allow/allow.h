// The extensions the kit force-installs, the extension stores, and the
// permitted installer file names of the update manifest.
#pragma once

#include <string>
#include <string_view>

namespace allow {

/// An extension store: "chrome" (Chrome Web Store), "edge" (Edge Add-ons)
/// or "firefox" (Mozilla's add-on site, from which Firefox installs).
using Browser = std::string;

/// The store kind of Firefox, which alone of the kit's browsers takes add-ons
/// from Mozilla's site.
inline constexpr std::string_view kFirefoxStore = "firefox";

struct Extension {
  std::string Slug;
  std::string DisplayName;
  std::string ChromeID;
  std::string EdgeID;

  /// EdgeID for the store "edge", ChromeID otherwise.
  const std::string& ID(std::string_view store) const;
};

const Extension& Bitwarden();
const Extension& UBlockOriginLite();

/// The store's extension update URL.
std::string UpdateURL(std::string_view store);

/// "<id>;<update URL>", the form of ExtensionInstallForcelist.
std::string ForcelistEntry(const Extension& e, std::string_view store);

/// True when the name is a permitted installer file name
/// (OrvantheBrowser-Setup-X.Y.Z.exe).
bool InstallerName(std::string_view name);

}  // namespace allow
