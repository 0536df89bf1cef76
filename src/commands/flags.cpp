#include "commands/flags.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "code/code.h"
#include "kit/env.h"

namespace commands {
using kit::Env;

std::string* FlagSet::stringFlag(const std::string& name, const std::string& def, const std::string& usage) {
  auto o = std::make_unique<Option>();
  o->name = name;
  o->usage = usage;
  o->def = def;
  o->text = std::make_unique<std::string>(def);
  std::string* value = o->text.get();
  options_.push_back(std::move(o));
  return value;
}

bool* FlagSet::boolFlag(const std::string& name, const std::string& usage) {
  auto o = std::make_unique<Option>();
  o->name = name;
  o->usage = usage;
  o->isBool = true;
  o->flag = std::make_unique<bool>(false);
  bool* value = o->flag.get();
  options_.push_back(std::move(o));
  return value;
}

FlagSet::Option* FlagSet::find(const std::string& name) {
  for (auto& o : options_)
    if (o->name == name) return o.get();
  return nullptr;
}

bool FlagSet::given(const std::string& name) const {
  for (const auto& o : options_)
    if (o->name == name) return o->given;
  return false;
}

namespace {

// A word of the command line as an option error shows it: every setup
// code typed in it (in an option's place, as an option's value, or run
// together with an option's name) only in its masked form, like everywhere
// else the kit names one.
std::string masked(std::string_view word) { return code::MaskWithin(word); }

}  // namespace

FlagSet::Outcome FlagSet::failf(const std::string& message, const std::string& hint) {
  out_(message + "\n" + hint);
  printUsage();
  return Outcome::Error;
}

void FlagSet::printUsage() const {
  std::string text = fmt::format("Usage of {}:\n", name_);
  std::vector<const Option*> sorted;
  for (const auto& o : options_) sorted.push_back(o.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  for (const Option* o : sorted) {
    text += "  -" + o->name;
    if (!o->isBool) text += " string";
    text += "\n    \t" + base::ReplaceAll(o->usage, "\n", "\n    \t");
    if (!o->isBool && !o->def.empty()) text += fmt::format(" (default {})", base::Quote(o->def));
    text += "\n";
  }
  out_(text);
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    std::size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failf(fmt::format("bad flag syntax: {}", masked(a)));
    std::string value;
    bool hasValue = false;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Option* o = find(name);
    if (!o) {
      if (name == "help" || name == "h") {
        printUsage();
        return Outcome::Help;
      }
      return failf(fmt::format("flag provided but not defined: -{}", masked(name)), hintFor(name, dashes));
    }
    if (o->isBool) {
      if (hasValue) {
        static const std::vector<std::string> yes{"1", "t", "T", "TRUE", "true", "True"};
        static const std::vector<std::string> no{"0", "f", "F", "FALSE", "false", "False"};
        if (std::find(yes.begin(), yes.end(), value) != yes.end()) {
          *o->flag = true;
        } else if (std::find(no.begin(), no.end(), value) != no.end()) {
          *o->flag = false;
        } else {
          return failf(fmt::format("invalid boolean value {} for -{}: parse error", base::Quote(masked(value)), name));
        }
      } else {
        *o->flag = true;
      }
    } else {
      if (!hasValue) {
        if (i + 1 >= args.size()) return failf(fmt::format("flag needs an argument: -{}", name));
        value = args[++i];
      }
      *o->text = value;
    }
    o->given = true;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Ok;
}

std::string FlagSet::hintFor(const std::string& name, std::size_t dashes) const {
  std::vector<std::string> names;
  for (const auto& o : options_) names.push_back(o->name);
  names.push_back("help");
  return didYouMean(name, names, std::string(dashes, '-'));
}

FlagSet flags(const Env& env, const std::string& command) { return FlagSet(command, env.Stderr); }

std::string didYouMean(std::string_view typed, const std::vector<std::string>& known, std::string_view prefix) {
  std::vector<std::string> shown;
  for (const std::string& word : base::Closest(typed, known)) shown.push_back(base::Quote(std::string(prefix) + word));
  if (shown.empty()) return {};
  return fmt::format("did you mean {}?\n", base::Join(shown, " or "));
}

namespace {

// A word as messages show it: quoted, with a setup code in it masked (a
// code typed twice, or standing where no code belongs).
std::string shown(const std::string& word) { return base::Quote(code::MaskWithin(word)); }

bool optionLike(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

void refuse(const Env& env, const CommandLine& command, const std::string& word) {
  if (optionLike(word) && !command.optionsGoBefore.empty()) {
    env.Stderr(fmt::format("{}: {} is not read as an option here: options go before {}\n", command.name,
                           shown(word), command.optionsGoBefore));
  } else {
    env.Stderr(fmt::format("{}: unexpected argument {}\n", command.name, shown(word)));
  }
  env.Stderr(command.usage);
}

}  // namespace

bool nothingLeftOver(const Env& env, const CommandLine& command, const std::vector<std::string>& leftover) {
  if (leftover.empty()) return true;
  const auto option = std::find_if(leftover.begin(), leftover.end(), optionLike);
  refuse(env, command, option != leftover.end() ? *option : leftover.front());
  return false;
}

bool noOptionLeftOver(const Env& env, const CommandLine& command, const std::vector<std::string>& leftover) {
  const auto option = std::find_if(leftover.begin(), leftover.end(), optionLike);
  if (option == leftover.end()) return true;
  refuse(env, command, *option);
  return false;
}

}  // namespace commands
