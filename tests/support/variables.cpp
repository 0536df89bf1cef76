/*
 * Wraps a table of variables in a look-up that owns it, keeping a variable set to empty distinct
 * from an unset one.
 */
#include "support/variables.h"

#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace testsupport {

fetch::Getenv Variables(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

}  // namespace testsupport
