// The option parser that every command uses, so that all commands treat
// options alike: one or two leading hyphens, "=value" or the next argument,
// parsing stops at the first non-option or after "--".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/env.h"

namespace commands {

class FlagSet {
 public:
  enum class Outcome { Ok, Error, Help };

  FlagSet(std::string name, kit::Writer out) : name_(std::move(name)), out_(std::move(out)) {}

  /// Declares a text option; the returned pointer holds its value after parse().
  std::string* stringFlag(const std::string& name, const std::string& def, const std::string& usage);
  /// Declares a boolean option (takes no separate value; "=true"/"=false" allowed).
  bool* boolFlag(const std::string& name, const std::string& usage);

  /// Parses the arguments. On Error or Help the parser has printed its
  /// message and the option list.
  Outcome parse(const std::vector<std::string>& args);

  /// The arguments left after the options.
  const std::vector<std::string>& args() const { return rest_; }

  /// Whether the option was given on the command line.
  bool given(const std::string& name) const;

  /// "Usage of <name>:" and the option list.
  void printUsage() const;

 private:
  struct Option {
    std::string name;
    std::string usage;
    std::string def;
    bool isBool = false;
    bool given = false;
    std::unique_ptr<std::string> text;
    std::unique_ptr<bool> flag;
  };
  Option* find(const std::string& name);
  /// Prints the message, the hint line when there is one, and the option list.
  Outcome failf(const std::string& message, const std::string& hint = {});
  /// The hint after an unknown option: the declared options it is likely a
  /// slip for, written with the hyphens it was typed with.
  std::string hintFor(const std::string& name, std::size_t dashes) const;

  std::string name_;
  kit::Writer out_;
  std::vector<std::unique_ptr<Option>> options_;
  std::vector<std::string> rest_;
};

/// The option parser of one command, writing to the Stderr of env.
FlagSet flags(const kit::Env& env, const std::string& command);

/// The line after a message about an unknown command word or option that
/// is close to known ones: "did you mean \"status\"?\n", with several equally
/// close ones joined by " or ", each written behind the prefix ("--" for an
/// option so typed). Empty when none is close.
std::string didYouMean(std::string_view typed, const std::vector<std::string>& known, std::string_view prefix = {});

/// How a command is named in the message about a left-over word.
struct CommandLine {
  std::string_view name;   ///< the command, as its option parser is named
  std::string usage;       ///< its usage line, ended by a line feed
  /// Where its options belong, e.g. "the setup code"; empty for a command
  /// that takes no options.
  std::string_view optionsGoBefore;
};

/// Refuses the words left after a command's options and positional words,
/// before the command reads or writes anything: the parser stops at the
/// first non-option, so a late "--what-if" would otherwise be dropped while
/// the command went on for real. With a word left it prints on Stderr one
/// line naming it (a word beginning with "-" first, as the likely misplaced
/// option; a setup code only in its masked form) and the usage line, and
/// answers false; with none it answers true.
[[nodiscard]] bool nothingLeftOver(const kit::Env& env, const CommandLine& command,
                                   const std::vector<std::string>& leftover);

/// Like nothingLeftOver, but only a word beginning with "-" is named and
/// refused; a plain word is the caller's to treat (launch, which its
/// desktop entries run, ends on one without a message of its own).
[[nodiscard]] bool noOptionLeftOver(const kit::Env& env, const CommandLine& command,
                                    const std::vector<std::string>& leftover);

}  // namespace commands
