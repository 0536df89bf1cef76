#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "code/code.h"
#include "commands/commands.h"
#include "commands/flags.h"
#include "commands/run.h"
#include "commands/verify.h"
#include "kit/env.h"

namespace commands {
using kit::Env;
using kit::FillDefaults;
using kit::kProgram;
using kit::Writer;

namespace {

constexpr std::string_view kUsage =
    "orvanthe-browser - Orvanthe Browser helper for Linux\n"
    "\n"
    "  setup XXXX-XXXX-XXXX|- [--browser chrome|chromium|edge|brave|firefox] [--what-if]\n"
    "        (root) fetch the client configuration for the setup code, write the\n"
    "        managed policies for Google Chrome, Chromium, Microsoft Edge, Brave\n"
    "        and Firefox, create the \"<Client> Work\" and \"<Client> Private+\"\n"
    "        launchers and enable the daily refresh; with - it reads the code from\n"
    "        standard input\n"
    "  refresh [--what-if]\n"
    "        (root) the daily job: fetch the configuration again and rewrite the policies\n"
    "  status [--json | --prometheus]\n"
    "        show what is set up on this machine (--json: as one JSON document;\n"
    "        --prometheus: verify's verdict as node-exporter textfile metrics)\n"
    "  uninstall [--quiet] [--keep-setup] [--what-if]\n"
    "        (root) remove the policies, launchers, timer and state the kit wrote\n"
    "        (browser profiles are never touched; the package manager removes the program);\n"
    "        --keep-setup keeps the setup code, configuration and log for repair\n"
    "  launch work|private [--config <file>]\n"
    "        open the managed browser profile, or a disposable Private+ profile\n"
    "  apply --config <file> [--browser <key>] [--what-if]\n"
    "        write the policy file(s) for a configuration file (what-if prints them)\n"
    "  verify [--json | --nagios]\n"
    "        check that every browser build on this machine applies the client's\n"
    "        settings, and that the kit's own files are in place; say why where not\n"
    "        (--nagios: as a Nagios/Icinga plugin, exit 0 OK to 3 UNKNOWN)\n"
    "  repair [--what-if] [--offline] [--lock-wait SECONDS] [--take-over]\n"
    "        (root) put back everything the kit wrote, from the stored configuration\n"
    "        (fetched again when it is lost), and rebuild a damaged state record;\n"
    "        --offline never uses the network (what needs the configuration fetched\n"
    "        again is left to the daily refresh, exit code 1), --lock-wait waits at\n"
    "        most that many seconds (0-900, default 900) for another kit command\n"
    "  check-code CODE | version | help\n"
    "\n"
    "  setup, refresh, uninstall, apply and repair also take --diff (a what-if\n"
    "  that shows each replaced policy file as a unified diff and ends with \"N to\n"
    "  change, M unchanged\") and --detailed-exitcode (with --what-if or --diff:\n"
    "  exit code 4 when something would change, 0 only when everything was\n"
    "  compared and nothing would; a run that could not compare exits 3 when not\n"
    "  set up, 11, 12 or 13 as setup does, or 14 when only root may read the\n"
    "  stored code)\n";

void usage(const Writer& w) { w(kUsage); }

using Command = int (*)(Env&, const Args&);

struct Entry {
  std::string_view word;
  Command run;
};

// The command words; each runs with the arguments after its word.
constexpr Entry kCommands[] = {
    {"setup", cmdSetup},
    {"apply", cmdApply},
    {"status", cmdStatus},
    {"uninstall", cmdUninstall},
    {"launch", cmdLaunch},
    {"verify", cmdVerify},
    {"check-code", cmdCheckCode},
    {"refresh", cmdRefresh},
    {"update", cmdRefresh},
    {"repair", cmdRepair},
};

// The line that names the command words close to an unknown word, or
// nothing. Hyphens before the word are not counted: "--verify" is a slip
// for "verify".
std::string suggestCommand(std::string_view word) {
  std::vector<std::string> words{"help", "version"};
  for (const Entry& e : kCommands) words.emplace_back(e.word);
  const std::size_t start = word.find_first_not_of('-');
  return didYouMean(start == std::string_view::npos ? std::string_view{} : word.substr(start), words);
}

}  // namespace

int Run(Env& env, const std::vector<std::string>& args) {
  FillDefaults(env);
  if (args.empty()) {
    usage(env.Stderr);
    return exitCode(Exit::Usage);
  }
  const std::string& word = args[0];
  if (word == "help" || word == "-h" || word == "--help" || word == "-?") {
    usage(env.Stderr);
    return exitCode(Exit::Ok);
  }
  if (word == "version" || word == "--version" || word == "-v") {
    env.Stdout(fmt::format("{} {} (linux/{})\n", kProgram, env.Version, env.Arch));
    return exitCode(Exit::Ok);
  }
  const Args rest(args.begin() + 1, args.end());
  for (const Entry& e : kCommands)
    if (e.word == word) return e.run(env, rest);
  // A setup code typed without the command word is shown only masked.
  env.Stderr(fmt::format("unknown command {}\n", base::Quote(code::MaskWithin(word))));
  env.Stderr(suggestCommand(word));
  usage(env.Stderr);
  return exitCode(Exit::Usage);
}

}  // namespace commands
