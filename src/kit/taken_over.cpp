#include "kit/taken_over.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kit/env.h"

namespace kit {

std::string takenOverDir() { return kitFile("taken-over"); }

std::string keptCopyOf(std::string_view path) {
  std::string name;
  for (char c : path) {
    if (c == '%') {
      name += "%25";
    } else if (c == '/') {
      name += "%2F";
    } else {
      name += c;
    }
  }
  return takenOverDir() + "/" + name;
}

std::string othersFile(std::string_view path, bool uninstalling) {
  const std::string left = fmt::format(
      "{} was written by another tool, and the kit leaves it as it is, so the browser that reads it does not get "
      "the client's settings from it",
      path);
  if (uninstalling) return left + "; uninstall does not remove it";
  return fmt::format("{}; to put the client's settings in its place run: sudo {} repair --take-over (the kit keeps "
                     "the original, and uninstall puts it back)",
                     left, kProgram);
}

}  // namespace kit
