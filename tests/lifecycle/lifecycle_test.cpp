#include "lifecycle/lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using std::chrono::system_clock;

// A moment in UTC given as "YYYY-MM-DD HH:MM".
system_clock::time_point At(const std::string& utc) {
  std::tm tm{};
  tm.tm_year = std::stoi(utc.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(utc.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(utc.substr(8, 2));
  tm.tm_hour = std::stoi(utc.substr(11, 2));
  tm.tm_min = std::stoi(utc.substr(14, 2));
  return system_clock::from_time_t(timegm(&tm));
}

TEST(LifecycleTest, DayIsTheUTCDate) {
  EXPECT_EQ(lifecycle::day(At("2025-03-07 00:00")), "2025-03-07");
  EXPECT_EQ(lifecycle::day(At("2025-03-07 23:59") + std::chrono::seconds(59)), "2025-03-07");
  EXPECT_EQ(lifecycle::day(At("2024-12-31 23:59") + std::chrono::seconds(60)), "2025-01-01");
  EXPECT_EQ(lifecycle::day(At("2024-02-29 12:00")), "2024-02-29");
}

TEST(LifecycleTest, DayIgnoresTheLocalTimeZone) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "XXX-14", 1);  // fourteen hours east of UTC: already 2025-03-08 there
  tzset();
  const std::string late = lifecycle::day(At("2025-03-07 20:00"));
  const std::string early = lifecycle::day(At("2025-03-07 05:00"));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(late, "2025-03-07");
  EXPECT_EQ(early, "2025-03-07");
}

// One answer of the server: a 404 at a time, or a valid configuration.
struct Step {
  std::string at;  // "YYYY-MM-DD HH:MM" for a 404; empty for a valid answer
  bool returns = false;
};

struct Case {
  const char* name;
  lifecycle::State start;
  std::vector<Step> steps;
  lifecycle::State want;
};

TEST(LifecycleTest, SequencesOfAnswers) {
  const Case cases[] = {
      {"one 404 starts counting", {}, {{"2025-03-03 10:00", false}}, {false, "", {"2025-03-03"}}},
      {"same UTC date twice counts once, a third time changes nothing",
       {},
       {{"2025-03-03 00:10", false}, {"2025-03-03 23:50", false}, {"2025-03-03 12:00", false}},
       {false, "", {"2025-03-03"}}},
      {"three separate days, not consecutive, switch off on the third",
       {},
       {{"2025-03-03 06:00", false}, {"2025-03-05 06:00", false}, {"2025-03-10 06:00", true}},
       {true, "2025-03-10", {"2025-03-03", "2025-03-05", "2025-03-10"}}},
      {"a valid answer in between forgets the earlier days",
       {},
       {{"2025-03-03 06:00", false},
        {"2025-03-04 06:00", false},
        {"", false},
        {"2025-03-05 06:00", false}},
       {false, "", {"2025-03-05"}}},
      {"clock moved back to a date recorded earlier but not last counts again",
       {},
       {{"2025-03-03 06:00", false}, {"2025-03-04 06:00", false}, {"2025-03-03 06:00", true}},
       {true, "2025-03-03", {"2025-03-03", "2025-03-04", "2025-03-03"}}},
      {"while off, later days keep the last three and the switch-off day",
       {true, "2025-03-10", {"2025-03-03", "2025-03-05", "2025-03-10"}},
       {{"2025-03-11 06:00", false}, {"2025-03-12 06:00", false}, {"2025-03-12 07:00", false}},
       {true, "2025-03-10", {"2025-03-10", "2025-03-11", "2025-03-12"}}},
      {"a valid answer switches an off client on and empties the record",
       {true, "2025-03-10", {"2025-03-03", "2025-03-05", "2025-03-10"}},
       {{"", true}},
       {}},
      {"a valid answer on the empty record changes nothing", {}, {{"", false}}, {}},
      {"stored record of four days and not off switches off on the same date, cut to three",
       {false, "", {"2025-03-01", "2025-03-02", "2025-03-03", "2025-03-04"}},
       {{"2025-03-04 18:00", true}},
       {true, "2025-03-04", {"2025-03-02", "2025-03-03", "2025-03-04"}}},
      {"stored record of three days and not off switches off at a new date",
       {false, "", {"2025-03-01", "2025-03-02", "2025-03-03"}},
       {{"2025-03-08 18:00", true}},
       {true, "2025-03-08", {"2025-03-02", "2025-03-03", "2025-03-08"}}},
      {"off and on again, then counting starts from nothing",
       {},
       {{"2025-03-01 06:00", false},
        {"2025-03-02 06:00", false},
        {"2025-03-03 06:00", true},
        {"", true},
        {"2025-03-04 06:00", false},
        {"2025-03-05 06:00", false}},
       {false, "", {"2025-03-04", "2025-03-05"}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    lifecycle::State s = tc.start;
    for (std::size_t i = 0; i < tc.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = tc.steps[i];
      const bool got = step.at.empty() ? s.On200() : s.On404(At(step.at));
      EXPECT_EQ(got, step.returns);
      EXPECT_LE(s.NotFoundDays.size(), static_cast<std::size_t>(lifecycle::SwitchOffDays));
    }
    EXPECT_EQ(s.Off, tc.want.Off);
    EXPECT_EQ(s.OffSince, tc.want.OffSince);
    EXPECT_EQ(s.NotFoundDays, tc.want.NotFoundDays);
    EXPECT_EQ(s.empty(), tc.want.empty());
  }
}

}  // namespace
