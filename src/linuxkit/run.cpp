#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "code/code.h"
#include "linuxkit/cmd_verify.h"
#include "linuxkit/commands.h"
#include "linuxkit/env.h"

namespace linuxkit {
namespace {

constexpr std::string_view kUsage =
    "orvanthe-browser - Orvanthe Browser helper for Linux\n"
    "\n"
    "  setup XXXX-XXXX-XXXX|- [--browser chrome|chromium|edge|brave] [--what-if]\n"
    "        (root) fetch the client configuration for the setup code, write the\n"
    "        managed policies for Google Chrome, Chromium, Microsoft Edge and Brave,\n"
    "        create the \"<Client> Work\" and \"<Client> Private+\" launchers and enable\n"
    "        the daily refresh; with - it reads the code from standard input\n"
    "  refresh [--what-if]\n"
    "        (root) the daily job: fetch the configuration again and rewrite the policies\n"
    "  status [--json]\n"
    "        show what is set up on this machine (--json: as one JSON document)\n"
    "  uninstall [--quiet] [--what-if]\n"
    "        (root) remove the policies, launchers, timer and state the kit wrote\n"
    "        (browser profiles are never touched; the package manager removes the program)\n"
    "  launch work|private [--config <file>]\n"
    "        open the managed browser profile, or a disposable Private+ profile\n"
    "  apply --config <file> [--browser <key>] [--what-if]\n"
    "        write the policy file(s) for a configuration file (what-if prints them)\n"
    "  verify [--json]\n"
    "        check that every browser build on this machine applies the client's\n"
    "        settings, and say why where one does not\n"
    "  check-code CODE | version | help\n"
    "\n"
    "  setup, refresh, uninstall and apply also take --diff (a what-if that shows\n"
    "  each replaced policy file as a unified diff and ends with \"N to change, M\n"
    "  unchanged\") and --detailed-exitcode (with --what-if or --diff: exit code 4\n"
    "  when something would change, 0 when nothing would)\n";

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
};

}  // namespace

Parsed<CheckCodeOptions> parseCheckCode(const Env& env, const Args& args) {
  if (args.size() != 1) {
    env.Stderr(fmt::format("usage: {} check-code CODE\n", kProgram));
    return std::unexpected(Exit::Usage);
  }
  auto c = code::Normalize(args[0]);
  if (!c) {
    env.Stderr(c.error().message + "\n");
    return std::unexpected(Exit::NotACode);
  }
  return CheckCodeOptions{*c};
}

Exit runCheckCode(const Env& env, const CheckCodeOptions& o) {
  env.Stdout(code::Format(o.code) + "\n");
  return Exit::Ok;
}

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
  env.Stderr(fmt::format("unknown command {}\n", base::Quote(word)));
  usage(env.Stderr);
  return exitCode(Exit::Usage);
}

}  // namespace linuxkit
