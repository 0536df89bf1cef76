// The managed policy document of each Chromium-family browser of the table.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "policy/browsers.h"

namespace policy {

/// The bookmark list: the client's folder name, webmail, portal, vault.
nlohmann::json bookmarks(const config::Config& c);

/// The policies of one browser, keyed by policy name (sorted by bytes).
nlohmann::json Policies(const config::Config& c, const Browser& b);

/// The policy file text: keys sorted at every level, two-space layout,
/// <, > and & unescaped, one final line feed.
std::string Document(const config::Config& c, const Browser& b);

/// The policy file text of policies made by Policies.
std::string Document(const nlohmann::json& policies);

}  // namespace policy
