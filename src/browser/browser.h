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
/// Nothing for work; "--inprivate" (Edge), "--private-window" (Firefox) or
/// "--incognito" for private.
std::vector<std::string> PlainArgs(std::string_view store, bool privateWindow);

/// The work arguments for a browser of the store kind: Firefox takes the
/// webmail address alone (its default profile needs no switch), the others
/// WorkArgs.
std::vector<std::string> WorkArgs(std::string_view store, std::string_view webmail);
/// The private arguments for a browser of the store kind: Firefox runs the
/// profile in dir as a new instance of its own ("--profile", dir,
/// "--no-remote", "--new-instance"), so that it is not handed to a Firefox
/// already running and ends when its window closes; the others PrivateArgs.
std::vector<std::string> PrivateArgs(std::string_view store, std::string_view dir);

}  // namespace browser
