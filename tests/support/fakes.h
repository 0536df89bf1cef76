// Fakes of the process runner and of systemd, shared by the tests and the
// fuzz targets. They are strict: a test plans each call it expects, with its
// answer, and a call that no plan covers is answered with an error and kept
// as a problem, as is a plan that was never called. Nothing here needs
// GoogleTest: TestEnv turns the problems into test failures when it goes,
// the fuzz targets into a broken invariant.
//
//   t.sys->expect("DaemonReload").expect("EnableTimer orvanthe-browser.timer", base::Fail("no"));
//   t.proc->expectStart("/usr/bin/chromium", {"--incognito"});
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "kit/env.h"

namespace testsupport {

/// The calls one fake expects, each with its answer, and what came of them.
/// Each planned call is taken once, in any order; calls compare by their
/// text.
template <class Answer>
class CallPlan {
 public:
  void add(std::string call, Answer answer) { steps_.push_back({std::move(call), std::move(answer), false}); }
  /// Unplanned calls are fine from now on.
  void allowAny() { any_ = true; }
  /// The answer planned for the call. A call with no plan left gets
  /// `allowed` when any call is allowed; otherwise it is a problem and gets
  /// an error.
  Answer take(const std::string& call, Answer allowed) {
    for (Step& s : steps_) {
      if (!s.taken && s.call == call) {
        s.taken = true;
        return s.answer;
      }
    }
    if (any_) return allowed;
    unplanned_.push_back(call);
    return base::Fail("unplanned call: " + call);
  }
  /// One line for each call that no plan covered and each plan never called.
  std::vector<std::string> problems(std::string_view fake) const {
    std::vector<std::string> out;
    for (const std::string& c : unplanned_) out.push_back(std::string(fake) + ": unplanned call " + c);
    for (const Step& s : steps_) {
      if (!s.taken) out.push_back(std::string(fake) + ": planned call never made " + s.call);
    }
    return out;
  }

 private:
  struct Step {
    std::string call;
    Answer answer;
    bool taken;
  };
  std::vector<Step> steps_;
  std::vector<std::string> unplanned_;
  bool any_ = false;
};

/// systemd and the desktop menu as the test plans them. The operations
/// (DaemonReload, DesktopDatabaseChanged, DisableTimer, EnableTimer) need a
/// plan; HasSystemd, UnitState and Definitions only look, answer from
/// `systemd`, `unit` and `loaded` and need none. Every call is recorded in
/// `calls`.
class FakeSystem : public kit::System {
 public:
  bool systemd = true;
  kit::UnitStatus unit{};
  /// The units as systemd has loaded them; Definitions gives those asked for.
  std::vector<kit::UnitDefinition> loaded;
  /// In order, e.g. "DaemonReload", "EnableTimer orvanthe-browser.timer",
  /// "DesktopDatabaseChanged <directory>", "UnitState orvanthe-browser.timer",
  /// "Definitions orvanthe-browser.service orvanthe-browser.timer".
  std::vector<std::string> calls;

  /// Plans one call, written as `calls` records it, and its answer
  /// (DesktopDatabaseChanged gives none).
  FakeSystem& expect(std::string call, base::Status answer = base::Ok());
  /// Takes unplanned calls too, with success: for the users that check only
  /// other effects.
  FakeSystem& allowAny();
  /// What went against the plan, one line each; empty when all went to plan.
  std::vector<std::string> problems() const { return plan_.problems("systemd"); }

  base::Status DaemonReload() override;
  void DesktopDatabaseChanged(const std::string& dir) override;
  base::Status DisableTimer(const std::string& unit) override;
  base::Status EnableTimer(const std::string& unit) override;
  bool HasSystemd() override { return systemd; }
  kit::UnitStatus UnitState(const std::string& u) override;
  std::vector<kit::UnitDefinition> Definitions(const std::vector<std::string>& units) override;

 private:
  base::Status take(std::string call);
  CallPlan<base::Status> plan_;
};

/// The kit's service and timer as systemd loads them from the files the kit
/// writes for `program`, with no drop-in: the service runs "<program>
/// refresh", the timer fires daily and after boot and is enabled.
std::vector<kit::UnitDefinition> KitUnitsLoaded(const std::string& program);

/// Programs run and started as the test plans them; every call is recorded.
class FakeRunner : public kit::ProcessRunner {
 public:
  struct Call {
    std::string name;
    std::vector<std::string> args;
    bool started;  ///< Start rather than Run
  };
  std::vector<Call> calls;

  /// Plans one Run of the program with exactly these arguments and its answer.
  FakeRunner& expectRun(std::string name, std::vector<std::string> args, base::Result<int> answer = 0);
  /// Plans one Start of the program with exactly these arguments and its answer.
  FakeRunner& expectStart(std::string name, std::vector<std::string> args, base::Status answer = base::Ok());
  /// Takes unplanned calls too: Run gives 0, Start success.
  FakeRunner& allowAny();
  /// What went against the plan, one line each; empty when all went to plan.
  std::vector<std::string> problems() const;

  base::Result<int> Run(const std::string& name, const std::vector<std::string>& args,
                        kit::Duration limit) override;
  base::Status Start(const std::string& name, const std::vector<std::string>& args) override;

 private:
  CallPlan<base::Result<int>> runs_;
  CallPlan<base::Status> starts_;
};

/// A call as the plans and problems write it: "Run <name> <args>", each
/// argument quoted when it is empty or holds a blank or a quote.
std::string Describe(const FakeRunner::Call& call);

}  // namespace testsupport
