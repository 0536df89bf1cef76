// The browser command lines of the launch command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace browser {

/// "--profile-directory=Default", then the webmail address when not empty.
std::vector<std::string> WorkArgs(std::string_view webmail);
/// A fresh profile in dir, with no first-run and background activity.
std::vector<std::string> PrivateArgs(std::string_view dir);
/// Nothing for work; "--inprivate" (Edge) or "--incognito" for private.
std::vector<std::string> PlainArgs(std::string_view store, bool privateWindow);

}  // namespace browser
