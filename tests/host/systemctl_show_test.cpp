// Reading `systemctl show` output: samples in the form systemd prints,
// properties in its own order and a blank line between units.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/systemctl_show.h"
#include "kit/env.h"

namespace {

const std::string kRuns =
    "ExecStart={ path=/usr/bin/orvanthe-browser ; argv[]=/usr/bin/orvanthe-browser refresh ; ignore_errors=no ; "
    "start_time=[n/a] ; stop_time=[n/a] ; pid=0 ; code=(null) ; status=0/0 }\n";
const std::string kCalendar =
    "TimersCalendar={ OnCalendar=*-*-* 03:30:00 ; next_elapse=Sat 2026-12-19 03:30:00 UTC }\n";
const std::string kBoot = "TimersMonotonic={ OnBootUSec=3min ; next_elapse=3min }\n";

// A unit in one line each: "unit load file fragment | drop-ins | commands | triggers".
std::string Describe(const kit::UnitDefinition& u) {
  std::string out = u.unit + " " + u.loadState + " " + u.fileState + " " + u.fragment + " |";
  for (const std::string& d : u.dropIns) out += " " + d;
  out += " |";
  for (const kit::ExecCommand& c : u.execStart) out += " [" + c.path + ": " + c.argv + "]";
  out += " |";
  for (const std::string& t : u.triggers) out += " [" + t + "]";
  return out;
}

TEST(SystemctlShow, Units) {
  struct Case {
    std::string name;
    std::string output;
    std::vector<std::string> units;
  } cases[] = {
      {"both units as the kit writes them",
       kRuns +
           "Id=orvanthe-browser.service\nLoadState=loaded\nFragmentPath=/etc/systemd/system/orvanthe-browser.service\n"
           "DropInPaths=\nUnitFileState=static\n\n" +
           kBoot + kCalendar +
           "Id=orvanthe-browser.timer\nLoadState=loaded\nFragmentPath=/etc/systemd/system/orvanthe-browser.timer\n"
           "DropInPaths=\nUnitFileState=enabled\n",
       {"orvanthe-browser.service loaded static /etc/systemd/system/orvanthe-browser.service | | "
        "[/usr/bin/orvanthe-browser: /usr/bin/orvanthe-browser refresh] |",
        "orvanthe-browser.timer loaded enabled /etc/systemd/system/orvanthe-browser.timer | | | [OnBootUSec=3min] "
        "[OnCalendar=*-*-* 03:30:00]"}},
      {"a drop-in that replaces the command",
       "ExecStart={ path=/bin/true ; argv[]=/bin/true ; ignore_errors=no ; start_time=[n/a] ; stop_time=[n/a] ; "
       "pid=0 ; code=(null) ; status=0/0 }\nId=orvanthe-browser.service\nLoadState=loaded\n"
       "DropInPaths=/etc/systemd/system/orvanthe-browser.service.d/override.conf\n",
       {"orvanthe-browser.service loaded   | /etc/systemd/system/orvanthe-browser.service.d/override.conf | "
        "[/bin/true: /bin/true] |"}},
      {"two commands and two drop-ins",
       kRuns +
           "ExecStart={ path=/usr/bin/curl ; argv[]=/usr/bin/curl -s https://example.invalid/ ; ignore_errors=yes ; "
           "start_time=[n/a] ; stop_time=[n/a] ; pid=0 ; code=(null) ; status=0/0 }\n"
           "Id=orvanthe-browser.service\nDropInPaths=/etc/systemd/system/orvanthe-browser.service.d/a.conf "
           "/run/systemd/system/orvanthe-browser.service.d/b.conf\n",
       {"orvanthe-browser.service    | /etc/systemd/system/orvanthe-browser.service.d/a.conf "
        "/run/systemd/system/orvanthe-browser.service.d/b.conf | [/usr/bin/orvanthe-browser: "
        "/usr/bin/orvanthe-browser refresh] [/usr/bin/curl: /usr/bin/curl -s https://example.invalid/] |"}},
      {"a timer whose triggers were emptied",
       "TimersMonotonic=\nTimersCalendar=\nId=orvanthe-browser.timer\nLoadState=loaded\n"
       "DropInPaths=/etc/systemd/system/orvanthe-browser.timer.d/override.conf\nUnitFileState=enabled\n",
       {"orvanthe-browser.timer loaded enabled  | /etc/systemd/system/orvanthe-browser.timer.d/override.conf | |"}},
      {"masked, and a unit systemd does not know",
       "ExecStart=\nId=orvanthe-browser.service\nLoadState=masked\nFragmentPath=/dev/null\nUnitFileState=masked\n\n"
       "Id=orvanthe-browser.timer\nLoadState=not-found\nUnitFileState=\n",
       {"orvanthe-browser.service masked masked /dev/null | | |", "orvanthe-browser.timer not-found   | | |"}},
      {"a program path with a blank, no line feed at the end",
       "Id=orvanthe-browser.service\nExecStart={ path=/opt/Orvanthe Kit/orvanthe-browser ; argv[]=/opt/Orvanthe "
       "Kit/orvanthe-browser refresh ; ignore_errors=no ; start_time=[n/a] ; stop_time=[n/a] ; pid=0 ; code=(null) "
       "; status=0/0 }",
       {"orvanthe-browser.service    | | [/opt/Orvanthe Kit/orvanthe-browser: /opt/Orvanthe Kit/orvanthe-browser "
        "refresh] |"}},
      {"blank lines in a row, lines not of the form and values not in braces",
       "\n\nnoise\nId=orvanthe-browser.service\nExecStart=/bin/true\nExecStart={ argv[]=/bin/true }\n"
       "TimersCalendar=OnCalendar=daily\n\n\n",
       {"orvanthe-browser.service    | | |"}},
      {"nothing printed", "", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<std::string> got;
    for (const kit::UnitDefinition& u : host::parseShow(tc.output)) got.push_back(Describe(u));
    EXPECT_EQ(got, tc.units);
  }
}

}  // namespace
