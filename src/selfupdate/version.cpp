// Release versions X.Y.Z and the update decision.
#include <re2/re2.h>

#include <charconv>
#include <string_view>

#include "base/text.h"
#include "selfupdate/selfupdate.h"

namespace selfupdate {
namespace {

const RE2& VersionPattern() {
  static const RE2 pattern(R"(([0-9]{1,4})\.([0-9]{1,4})\.([0-9]{1,4}))");
  return pattern;
}

int ToInt(std::string_view digits) {
  int n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n;
}

int Order(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

base::Result<Version> ParseVersion(std::string_view v) {
  re2::StringPiece major, minor, patch;
  if (!RE2::FullMatch(re2::StringPiece(v.data(), v.size()), VersionPattern(), &major, &minor,
                      &patch))
    return base::Fail("selfupdate: " + base::Quote(v) + " is not a release version");
  return Version{ToInt({major.data(), major.size()}), ToInt({minor.data(), minor.size()}),
                 ToInt({patch.data(), patch.size()})};
}

base::Result<int> Compare(std::string_view a, std::string_view b) {
  const auto va = ParseVersion(a);
  if (!va) return base::Fail(va.error());
  const auto vb = ParseVersion(b);
  if (!vb) return base::Fail(vb.error());
  if (int o = Order(va->major, vb->major)) return o;
  if (int o = Order(va->minor, vb->minor)) return o;
  return Order(va->patch, vb->patch);
}

base::Result<Outcome> Decide(std::string_view running, const Manifest& m) {
  const auto newer = Compare(m.Version, running);
  if (!newer) return base::Fail(newer.error());
  if (*newer <= 0) return Outcome::NoUpdate;
  const auto againstMin = Compare(running, m.Min);
  if (againstMin && *againstMin < 0) return Outcome::ManualUpdate;
  return Outcome::UpdateAvailable;
}

}  // namespace selfupdate
