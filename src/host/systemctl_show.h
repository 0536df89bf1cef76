// What systemd has made of a unit, read from `systemctl show`: its load
// state, its drop-ins and what it will run. `systemctl show` prints one
// "Key=value" line per property and a blank line between units.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/env.h"

namespace host {

/// The arguments of the one `systemctl` run that asks for the units:
/// "show" with the properties that Definitions reads, then the units.
std::vector<std::string> showArguments(const std::vector<std::string>& units);

/// The units of `systemctl show` output, in the order printed: blocks of
/// lines between blank lines, each named by its Id= line wherever that
/// comes (systemctl prints the properties in its own order). Lines of
/// other keys and lines that are not "Key=value" are passed over.
std::vector<kit::UnitDefinition> parseShow(std::string_view output);

/// One command of an ExecStart= value, "{ path=/usr/bin/x ; argv[]=/usr/bin/x
/// refresh ; ignore_errors=no ; ... }"; empty path and argv when the value
/// is not of that form.
kit::ExecCommand parseExecCommand(std::string_view value);

}  // namespace host
