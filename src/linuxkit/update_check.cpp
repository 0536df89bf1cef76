// The kit update check of the daily refresh: fetch the signed manifest,
// verify and judge it, refuse replays, and log what was found. Nothing is
// downloaded, installed or run.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "build_settings.h"
#include "fetch/fetch.h"
#include "linuxkit/commands.h"
#include "linuxkit/state.h"
#include "selfupdate/selfupdate.h"

namespace linuxkit {
namespace {

constexpr std::size_t kMaxSignature = 1024;

base::Result<fetch::Result> get(const Env& env, const fetch::Deadline& deadline, const std::string& url,
                                std::size_t limit) {
  if (!env.HTTP) return base::Fail("no HTTP client");
  return fetch::Get(deadline, *env.HTTP, url, env.userAgent(), limit);
}

// The published manifest, fetched and verified against the build's keys
// before anything in it is read; nothing when there is none to judge, with
// the log line that says why.
std::optional<selfupdate::Manifest> verifiedManifest(const Env& env, const fetch::Deadline& deadline,
                                                     logx::Logger& log) {
  if (env.PubKeys.empty()) {
    log.Infof("update check: disabled, this build has no signing key");
    return std::nullopt;
  }

  auto manifest = get(env, deadline, env.URLs.ManifestURL, selfupdate::kMaxManifest);
  if (!manifest) {
    log.Warnf("update check: the update manifest could not be fetched: {}", manifest.error().message);
    return std::nullopt;
  }
  if (manifest->Status == 404) {
    log.Infof("update check: no update manifest is published");
    return std::nullopt;
  }
  if (manifest->Status != 200) {
    log.Warnf("update check: the update manifest answered HTTP {}", manifest->Status);
    return std::nullopt;
  }

  auto sigFile = get(env, deadline, env.URLs.ManifestSigURL, kMaxSignature);
  if (!sigFile || sigFile->Status != 200) {
    log.Warnf("update check: the manifest signature is not available; ignoring the manifest");
    return std::nullopt;
  }
  auto sig = selfupdate::DecodeSignature(sigFile->Body);
  if (!sig) {
    log.Errorf("update check: {}; ignoring the manifest", sig.error().message);
    return std::nullopt;
  }
  // The bytes exactly as served are verified, before anything is parsed.
  if (auto ok = selfupdate::Verify(env.PubKeys, manifest->Body, *sig); !ok) {
    log.Errorf("update check: REJECTED the manifest: {}", ok.error().message);
    return std::nullopt;
  }
  auto m = selfupdate::ParseManifest(manifest->Body);
  if (!m) {
    log.Errorf("update check: REJECTED the manifest: {}", m.error().message);
    return std::nullopt;
  }
  return std::move(*m);
}

}  // namespace

void checkKitUpdate(const Env& env, const fetch::Deadline& deadline, State& s, bool whatIf, logx::Logger& log) {
  const std::optional<selfupdate::Manifest> m = verifiedManifest(env, deadline, log);
  if (!m) return;

  // A validly signed but older manifest than one already accepted is a replay.
  if (!s.HighestManifest.empty()) {
    auto cmp = selfupdate::Compare(m->Version, s.HighestManifest);
    if (cmp && *cmp == -1) {
      log.Errorf("update check: REJECTED a manifest for version {}: it is older than {}, the highest this machine has accepted (replayed manifest?)",
                 m->Version, s.HighestManifest);
      return;
    }
  }
  if (!whatIf) s.rememberManifest(m->Version);

  auto outcome = selfupdate::Decide(env.Version, *m);
  if (!outcome) {
    log.Infof("update check: skipped ({})", outcome.error().message);
    return;
  }
  switch (*outcome) {
    case selfupdate::Outcome::NoUpdate:
      log.Infof("update check: {} {} is up to date (latest published: {})", kProgram, env.Version, m->Version);
      break;
    case selfupdate::Outcome::ManualUpdate:
      log.Warnf("update check: {} {} is older than {}, the oldest version that can update to {}; install the new package by hand",
                kProgram, env.Version, m->Min, m->Version);
      break;
    case selfupdate::Outcome::UpdateAvailable:
      log.Infof("update check: version {} is published (running {}); on Linux nothing is downloaded or run automatically - update with: sudo apt install ./OrvantheBrowser-{}.deb (or the tar.gz install.sh) from https://{}/download/",
                m->Version, env.Version, env.Arch, build::kDownloadHost);
      break;
  }
}

}  // namespace linuxkit
