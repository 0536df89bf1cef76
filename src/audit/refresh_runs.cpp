#include "audit/refresh_runs.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "desktop/timer.h"
#include "kit/env.h"

namespace audit {
using desktop::kServiceFile;
using desktop::kServiceUnit;
using desktop::kTimerFile;
using desktop::kTimerUnit;
using kit::UnitDefinition;

bool runPartsRuns(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void checkCronRuns(const kit::Env& env, const std::string& path, RunFindings& out) {
  const base::fs::Lookup entry = base::fs::lstat(env.underRoot(path));
  if (!entry || entry->kind != base::fs::EntryKind::File) return;
  const std::string name = path.substr(path.find_last_of('/') + 1);
  std::string why;
  if (!runPartsRuns(name)) {
    why = "its name is not one that cron's run-parts runs";
  } else if ((entry->mode & 0111) == 0) {
    why = fmt::format("it is not executable (mode {:04o}), so cron's run-parts passes over it", entry->mode);
  } else {
    return;
  }
  out.problems.push_back({"not_executable",
                          fmt::format("{}: {}: the client's settings are not refreshed daily; {}", path, why,
                                      kRepairHint),
                          path});
}

namespace {

// One of the two units: its name, the kit's file and how verify found it.
struct Unit {
  std::string_view name, file;
  KitFileState state;
  bool service;
};

const UnitDefinition* find(const std::vector<UnitDefinition>& loaded, std::string_view unit) {
  const auto it = std::find_if(loaded.begin(), loaded.end(), [&](const UnitDefinition& d) { return d.unit == unit; });
  return it == loaded.end() ? nullptr : &*it;
}

// The files of the machine's own that systemd reads for the unit: its
// drop-ins, and a unit file in the place of the kit's.
std::vector<std::string> ownFiles(const UnitDefinition& d, std::string_view kitFile) {
  std::vector<std::string> files;
  if (!d.fragment.empty() && d.fragment != kitFile) files.push_back(d.fragment);
  files.insert(files.end(), d.dropIns.begin(), d.dropIns.end());
  return files;
}

// Whether a path is shown as it is: no blank, control character or
// anything but ASCII, which a name made by hand could hold.
bool plainPath(const std::string& path) {
  return std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// The files named in a sentence, quoted when one of them is not plain.
std::string namesOf(const std::vector<std::string>& files) {
  const bool plain = std::all_of(files.begin(), files.end(), plainPath);
  return plain ? base::Join(files, " and ") : base::QuotedJoin(files, " and ");
}

// "set by X; run: sudo rm X && sudo systemctl daemon-reload", or, with no
// such files, what a reload mends. Names that are not plain are quoted, and
// then the hint is systemctl's own way to drop every drop-in.
std::string causeAndHint(const std::vector<std::string>& files, std::string_view unit) {
  if (files.empty())
    return "systemd has not read the kit's unit file since it changed; run: sudo systemctl daemon-reload";
  if (!std::all_of(files.begin(), files.end(), plainPath))
    return fmt::format("set by {}; run: sudo systemctl revert {}", namesOf(files), unit);
  return fmt::format("set by {}; run: sudo rm {} && sudo systemctl daemon-reload", namesOf(files),
                     base::Join(files, " "));
}

// Whether the service runs the kit's refresh and nothing else.
bool runsRefresh(const UnitDefinition& d, const std::string& program) {
  return d.execStart.size() == 1 && d.execStart.front().path == program &&
         d.execStart.front().argv == program + " refresh";
}

// What the service runs instead, in words.
std::string runsInstead(const UnitDefinition& d) {
  std::vector<std::string> commands;
  for (const kit::ExecCommand& c : d.execStart) {
    std::string words = base::Quote(c.argv.empty() ? c.path : c.argv);
    // "@program name ..." runs one program under another's name.
    if (c.argv != c.path && !c.argv.starts_with(c.path + " ")) words += " (the program " + c.path + ")";
    commands.push_back(std::move(words));
  }
  return commands.empty() ? std::string("nothing") : base::Join(commands, " and ");
}

// A loaded unit that does not do its work: the problem, else empty.
std::string notDoingItsWork(const Unit& u, const UnitDefinition& d, const std::string& program) {
  if (u.service) {
    if (program.empty() || runsRefresh(d, program)) return {};
    return fmt::format("{} runs {}, not the kit's daily refresh ({} refresh)", u.name, runsInstead(d), program);
  }
  if (!d.triggers.empty()) return {};
  return fmt::format("{} has no trigger left (no OnCalendar= or OnBootSec=), so systemd never starts the daily "
                     "refresh",
                     u.name);
}

// Checks one unit as systemd has it; gives whether it is masked.
bool checkUnit(const Unit& u, const UnitDefinition* d, const std::string& program, RunFindings& out) {
  if (!d || d->loadState.empty()) return false;  // systemd could not say
  const std::string file(u.file);
  if (d->loadState == "masked" || d->fileState == "masked") {
    out.problems.push_back({"masked",
                            fmt::format("{} is masked: systemd never {} the daily refresh; run: sudo systemctl "
                                        "unmask {}",
                                        u.name, u.service ? "runs" : "starts", u.name),
                            file});
    return true;
  }
  const std::vector<std::string> own = ownFiles(*d, u.file);
  // A kit file that is missing or changed is a problem of its own already;
  // only what other files do to it is added.
  if (own.empty() && u.state != KitFileState::InPlace) return false;
  const std::string path = own.empty() ? file : own.front();
  if (d->loadState != "loaded") {
    out.problems.push_back({"not_loaded",
                            fmt::format("systemd cannot load {} ({}): the daily refresh does not run: {}", u.name,
                                        d->loadState, causeAndHint(own, u.name)),
                            path});
    return false;
  }
  if (const std::string wrong = notDoingItsWork(u, *d, program); !wrong.empty()) {
    out.problems.push_back({"overridden", fmt::format("{}: {}", wrong, causeAndHint(own, u.name)), path});
  } else if (!own.empty()) {
    out.notes.push_back({"drop_in",
                         fmt::format("{} is changed by {} of the machine's own, which the kit leaves as it is; the "
                                     "daily refresh still runs",
                                     u.name, namesOf(own)),
                         path});
  }
  return false;
}

}  // namespace

void checkUnitsRun(const UnitsSeen& seen, RunFindings& out) {
  const Unit service{kServiceUnit, kServiceFile, seen.serviceFile, true};
  const Unit timer{kTimerUnit, kTimerFile, seen.timerFile, false};
  (void)checkUnit(service, find(seen.loaded, service.name), seen.program, out);
  // A masked timer is neither enabled nor started: the mask says why.
  if (checkUnit(timer, find(seen.loaded, timer.name), seen.program, out)) return;
  const std::string file(kTimerFile);
  if (!seen.timer.enabled) {
    out.problems.push_back({"disabled",
                            fmt::format("the timer {} is not enabled: the client's settings are not refreshed "
                                        "daily; {}",
                                        kTimerUnit, kRepairHint),
                            file});
  } else if (!seen.timer.active) {
    out.problems.push_back({"timer",
                            fmt::format("the timer {} is enabled but not started: the client's settings are not "
                                        "refreshed until the machine starts again; {}",
                                        kTimerUnit, kRepairHint),
                            file});
  }
}

}  // namespace audit
