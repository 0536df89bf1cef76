// Prints the policy document the kit writes for one browser of the table
// (default: chromium) or for Firefox (firefox), built from a fixed
// configuration that uses every feature: password vault, DNS-over-HTTPS
// address, Chrome enrolment token and a client name with characters that
// JSON writers like to escape. The checks against the real browsers
// (tests/chromium/check_policies.py, tests/firefox/check_policies.py) feed it
// to them. With --config it prints that configuration as the kit stores it
// (config.json), so that verify can compare the document with it.
//
//   ovb_policy_dump [browser-key | firefox | --config]

#include <cstdio>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "build_settings.h"
#include "config/config.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "policy/firefox.h"

namespace {

// The configuration as the server would send it; Parse makes the record, so
// the document is built from exactly what the kit accepts.
base::Result<config::Config> fullConfig() {
  nlohmann::json doc = {
      {"v", 1},
      {"client", {{"id", 1234}, {"name", "Acme & Sons <Test>"}, {"color", "#1A2B3C"}}},
      {"domains", {"acme.example"}},
      {"webmail", fmt::format("https://{}/webmail/acme", build::kMailHost)},
      {"portal", fmt::format("https://{}/portal/", build::kMailHost)},
      {"vault", fmt::format("https://{}", build::kDownloadHost)},
      {"doh", fmt::format("https://{}/dns-query/c1234-abcdefghij", build::kDNSHost)},
      {"chrome_enrollment_token", "4f1b2c3d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"},
  };
  return config::Parse(doc.dump());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fputs("usage: ovb_policy_dump [browser-key | firefox | --config]\n", stderr);
    return 2;
  }
  const std::string key = argc == 2 ? argv[1] : "chromium";
  const bool firefox = key == "firefox";
  const auto browser = policy::ByKey(key);
  if (!browser && !firefox && key != "--config") {
    fmt::print(stderr, "ovb_policy_dump: no browser {} in the table\n", base::Quote(key));
    return 2;
  }
  const auto cfg = fullConfig();
  if (!cfg) {
    fmt::print(stderr, "ovb_policy_dump: {}\n", cfg.error().message);
    return 1;
  }
  const std::string doc = firefox   ? policy::FirefoxDocument(*cfg)
                          : browser ? policy::Document(*cfg, *browser)
                                    : cfg->Canonical();
  std::fwrite(doc.data(), 1, doc.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
