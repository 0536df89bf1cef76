// What the checks of one build share inside reach: the report being filled
// and the checks of the directories and files on the way to what the build
// reads (check.cpp for the Chromium family's managed directories,
// firefox.cpp for Firefox's one file).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "kit/env.h"
#include "reach/reach.h"

namespace reach {

/// A value as messages show it: compact JSON, cut short when long.
std::string shownValue(const nlohmann::json& v);

/// The names joined by ", ".
std::string joinedNames(const std::vector<std::string>& names);

/// "/", "/etc", "/etc/opt", ... down to the path itself.
std::vector<std::string> pathsDownTo(const std::string& path);

/// The checks of one build, collecting what they find.
class BuildCheck {
 public:
  BuildCheck(const kit::Env& env, BuildReport& report) : env_(env), report_(report) {}

  void problem(std::string kind, std::string message, std::string path = {}) {
    report_.problems.push_back({std::move(kind), std::move(message), std::move(path), {}, std::nullopt});
  }
  void note(std::string kind, std::string message, std::string path = {}) {
    report_.notes.push_back({std::move(kind), std::move(message), std::move(path), {}, std::nullopt});
  }

  /// A file or directory that someone other than root may change. shown is
  /// how the message names it (quoted where the name comes from a listing).
  void checkOwner(const std::string& path, const base::fs::EntryInfo& st, std::string_view shown = {});

  /// Walks from / to dir: false when dir is not there (or cannot be looked
  /// at), with a problem of missingKind said for a missing one and a problem
  /// said for every other fault on the way. The last directory must be open
  /// to everyone for listing when listed, else only for passing through.
  bool checkDirs(const std::string& dir, std::string_view missingKind, std::string_view missingWhat,
                 bool listed = true);

  /// The same walk where a missing directory is no fault of its own (the
  /// file below it is reported missing instead): false, and nothing said,
  /// at the first one that is missing or no directory.
  bool checkDirsThatExist(const std::string& dir);

  const kit::Env& env() const { return env_; }
  BuildReport& report() { return report_; }

 private:
  bool walk(const std::string& dir, std::string_view missingKind, std::string_view missingWhat, bool listed,
            bool sayMissing);

  const kit::Env& env_;
  BuildReport& report_;
  std::set<std::string> unsafeSeen_;
  std::set<std::string> unreadableSeen_;
};

/// Firefox's part of checkBuild: the one file the build reads.
void checkFirefoxFile(BuildCheck& check, const Expected& expected);

}  // namespace reach
