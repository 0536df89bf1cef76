// The kit update check of the daily refresh: fetch the signed manifest,
// verify and judge it, refuse replays, and log what was found. Nothing is
// downloaded, installed or run.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "build_settings.h"
#include "commands/commands.h"
#include "fetch/fetch.h"
#include "kit/env.h"
#include "kit/state.h"
#include "selfupdate/selfupdate.h"

namespace commands {
using kit::Env;
using kit::kProgram;
using kit::State;

namespace {

constexpr std::size_t kMaxSignature = 1024;

// The answer to a request of the check.
base::Result<fetch::Result> answer(const Env& env, fetch::Pending& request) {
  if (!env.HTTP) return base::Fail("no HTTP client");
  return request.Wait();
}

// The published manifest, verified against the build's keys before anything
// in it is read; nothing when there is none to judge, with the log line that
// says why. The signature's answer is looked at only for a manifest that
// came with status 200.
std::optional<selfupdate::Manifest> verifiedManifest(const Env& env, UpdateRequests& requests, logx::Logger& log) {
  if (env.PubKeys.empty()) {
    log.Infof("update check: disabled, this build has no signing key");
    return std::nullopt;
  }

  auto manifest = answer(env, requests.manifest);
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

  auto sigFile = answer(env, requests.signature);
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

UpdateRequests sendUpdateRequests(const Env& env, const fetch::Deadline& deadline) {
  UpdateRequests r;
  if (env.PubKeys.empty() || !env.HTTP) return r;
  r.manifest = fetch::Start(deadline, *env.HTTP, env.URLs.ManifestURL, env.userAgent(), selfupdate::kMaxManifest);
  r.signature = fetch::Start(deadline, *env.HTTP, env.URLs.ManifestSigURL, env.userAgent(), kMaxSignature);
  return r;
}

void checkKitUpdate(const Env& env, UpdateRequests requests, State& s, bool save, logx::Logger& log) {
  const std::optional<selfupdate::Manifest> m = verifiedManifest(env, requests, log);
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
  if (save) s.rememberManifest(m->Version);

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
      log.Infof("update check: version {} is published (running {}); on Linux nothing is downloaded or run automatically - update with: sudo apt install ./{}_{}_{}.deb (or the tar.gz install.sh) from https://{}/download/",
                m->Version, env.Version, kProgram, m->Version, env.Arch, build::kDownloadHost);
      break;
  }
}

}  // namespace commands
