#include "host/systemctl_show.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/env.h"

namespace host {

namespace {

// The properties asked for; Id names the unit each block is about.
constexpr std::string_view kProperties =
    "Id,LoadState,UnitFileState,FragmentPath,DropInPaths,ExecStart,TimersCalendar,TimersMonotonic";

// The fields of a "{ a=1 ; b=2 }" value, without the braces.
std::vector<std::string_view> braceFields(std::string_view value) {
  std::vector<std::string_view> out;
  if (!value.starts_with("{ ") || !value.ends_with(" }")) return out;
  value = value.substr(2, value.size() - 4);
  for (;;) {
    const std::size_t at = value.find(" ; ");
    out.push_back(value.substr(0, at));
    if (at == std::string_view::npos) break;
    value.remove_prefix(at + 3);
  }
  return out;
}

// The words of a list printed with blanks between them.
std::vector<std::string> words(std::string_view value) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < value.size()) {
    std::size_t end = value.find(' ', pos);
    if (end == std::string_view::npos) end = value.size();
    if (end > pos) out.emplace_back(value.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Takes one property line into the unit.
void take(kit::UnitDefinition& u, std::string_view key, std::string_view value) {
  if (key == "LoadState") {
    u.loadState = value;
  } else if (key == "UnitFileState") {
    u.fileState = value;
  } else if (key == "FragmentPath") {
    u.fragment = value;
  } else if (key == "DropInPaths") {
    u.dropIns = words(value);
  } else if (key == "ExecStart") {
    if (kit::ExecCommand c = parseExecCommand(value); !c.path.empty()) u.execStart.push_back(std::move(c));
  } else if (key == "TimersCalendar" || key == "TimersMonotonic") {
    // The first field is the trigger ("OnCalendar=..."), then when it
    // fires next.
    const auto fields = braceFields(value);
    if (!fields.empty() && !fields.front().empty()) u.triggers.emplace_back(fields.front());
  }
}

}  // namespace

std::vector<std::string> showArguments(const std::vector<std::string>& units) {
  std::vector<std::string> args{"show", "-p", std::string(kProperties)};
  args.insert(args.end(), units.begin(), units.end());
  return args;
}

kit::ExecCommand parseExecCommand(std::string_view value) {
  kit::ExecCommand c;
  for (std::string_view field : braceFields(value)) {
    if (field.starts_with("path=")) c.path = field.substr(5);
    if (field.starts_with("argv[]=")) c.argv = field.substr(7);
  }
  if (c.path.empty()) c.argv.clear();
  return c;
}

std::vector<kit::UnitDefinition> parseShow(std::string_view output) {
  std::vector<kit::UnitDefinition> units;
  bool open = false;  // whether the last unit still takes lines
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t nl = output.find('\n', pos);
    if (nl == std::string_view::npos) nl = output.size();
    const std::string_view line = output.substr(pos, nl - pos);
    pos = nl + 1;
    const std::size_t eq = line.find('=');
    if (line.empty() || eq == std::string_view::npos) {
      open = open && !line.empty();
      continue;
    }
    const std::string_view key = line.substr(0, eq);
    if (!open) {
      units.emplace_back();
      open = true;
    }
    if (key == "Id") units.back().unit = line.substr(eq + 1);
    take(units.back(), key, line.substr(eq + 1));
  }
  return units;
}

}  // namespace host
