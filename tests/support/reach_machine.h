// Test support for verify: a machine on a scratch root, set up for Acme,
// whose directories are made root-owned with mode 0755 as on a real one.
#pragma once

#include <string>

#include "reach/reach.h"
#include "support/testenv.h"

namespace reachtest {

/// Whether the checks of ownership can run: they need files owned by root.
bool CanOwnFiles();

/// The standard managed directory of a browser of the table.
std::string DirOf(const std::string& key);

struct Machine {
  testsupport::TestEnv t;

  /// A root of mode 0755 with state.json (launcher browser Google Chrome,
  /// program /usr/bin/orvanthe-browser) and config.json of Acme.
  Machine();
  /// Writes a file below the root, making missing directories with mode 0755.
  void Put(const std::string& systemPath, const std::string& text, unsigned mode = 0644);
  /// Makes a directory below the root (and its parents) with mode 0755.
  void Dir(const std::string& systemPath);
  /// The kit's file with the Acme document of a browser in a directory.
  void PutOwn(const std::string& dir, const std::string& key);
  /// The kit's files for the four browsers in their standard directories.
  void PutOwnEverywhere();
  /// The kit's own files as setup writes them for the state: the two
  /// launchers, the service and timer units with the timer enabled and
  /// active (and loaded by systemd as written), and the setup code.
  void PutKitFiles();
  /// Makes a program present through Exists.
  void Install(const std::string& program) { t.programs.insert(program); }
  /// The report of the one build with this title; fails the test when the
  /// build is not found.
  reach::BuildReport Check(const std::string& title);
};

/// The kinds of a report's findings, in order.
std::string Kinds(const std::vector<reach::Finding>& findings);
/// Every message, one a line, for failure output.
std::string Messages(const reach::BuildReport& r);

}  // namespace reachtest
