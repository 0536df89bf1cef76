// The option parser that every command uses, so that all commands treat
// options alike: one or two leading hyphens, "=value" or the next argument,
// parsing stops at the first non-option or after "--".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "linuxkit/env.h"

namespace linuxkit {

class FlagSet {
 public:
  enum class Outcome { Ok, Error, Help };

  FlagSet(std::string name, Writer out) : name_(std::move(name)), out_(std::move(out)) {}

  /// Declares a text option; the returned pointer holds its value after Parse.
  std::string* String(const std::string& name, const std::string& def, const std::string& usage);
  /// Declares a boolean option (takes no separate value; "=true"/"=false" allowed).
  bool* Bool(const std::string& name, const std::string& usage);

  /// Parses the arguments. On Error or Help the parser has printed its
  /// message and the option list.
  Outcome Parse(const std::vector<std::string>& args);

  /// The arguments left after the options.
  const std::vector<std::string>& Args() const { return rest_; }

  /// Whether the option was given on the command line.
  bool Given(const std::string& name) const;

  /// "Usage of <name>:" and the option list.
  void PrintUsage() const;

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
  Outcome failf(const std::string& message);

  std::string name_;
  Writer out_;
  std::vector<std::unique_ptr<Option>> options_;
  std::vector<std::string> rest_;
};

/// The option parser of one command, writing to the Stderr of env.
FlagSet flags(const Env& env, const std::string& command);

}  // namespace linuxkit
