// Desktop entries and the quoting of a path for each format the kit writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "policy/browsers.h"

namespace desktop {

/// Drops control characters and trims white space at both ends.
std::string cleanLine(std::string_view s);
/// Quotes a path for the Exec key of a desktop entry.
std::string execQuote(std::string_view s);
/// Quotes a path for a systemd ExecStart line.
std::string unitQuote(std::string_view s);
/// Quotes a path for a POSIX shell script: in apostrophes unless it is made
/// only of ASCII letters, digits and "/._+-".
std::string shellQuote(std::string_view s);

/// The launcher file text for mode "work" or "private".
std::string DesktopEntry(std::string_view mode, std::string_view name, std::string_view exe,
                         std::string_view version, const policy::Browser& b);

/// The browser that a launcher's text says it opens: the browser of the
/// table whose title its Comment names as DesktopEntry words it. Nothing
/// when the text names none.
std::optional<policy::Browser> browserShownBy(std::string_view launcherText);

}  // namespace desktop
