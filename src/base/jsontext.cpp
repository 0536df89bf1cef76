#include "base/jsontext.h"

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace base {

namespace {

// The line and paragraph separators can only occur inside strings of the
// dumped text, so replacing their bytes there is safe.
std::string finish(std::string text) {
  text = base::ReplaceAll(text, "\xE2\x80\xA8", "\\u2028");
  text = base::ReplaceAll(text, "\xE2\x80\xA9", "\\u2029");
  text += '\n';
  return text;
}

}  // namespace

std::string IndentedJSON(const nlohmann::json& j) {
  return finish(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string IndentedJSON(const nlohmann::ordered_json& j) {
  return finish(j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

nlohmann::json ObjectWith(std::string_view key, nlohmann::json value) {
  nlohmann::json o = nlohmann::json::object();
  o[std::string(key)] = std::move(value);
  return o;
}

}  // namespace base
