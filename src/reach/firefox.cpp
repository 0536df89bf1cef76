// Firefox's document on the machine and verify's checks of the one
// policies.json each Firefox build reads.

#include "reach/firefox.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/jsonread.h"
#include "base/text.h"
#include "kit/env.h"
#include "kit/hints.h"
#include "kit/taken_over.h"
#include "policy/browsers.h"
#include "policy/firefox.h"
#include "policy/firefox_guard.h"
#include "reach/build_check.h"
#include "reach/distribution.h"
#include "reach/reach.h"

namespace reach {
using kit::Env;

using nlohmann::json;

namespace {

// A policies.json that someone else placed, read the careful way; nothing
// and no words when it is missing, nothing and why when it is no document
// Firefox applies.
struct ReadDocument {
  std::optional<json> policies;
  std::string unread;
  bool missing = false;
};

ReadDocument readDocument(const Env& env, const std::string& path) {
  auto text = base::fs::readUntrusted(env.underRoot(path), kMaxPolicyFileSize);
  if (!text) {
    if (text.error().why == base::fs::Skip::Missing) return {std::nullopt, "", true};
    return {std::nullopt, text.error().words()};
  }
  if (base::jsonread::NestedDeeperThan(*text, kMaxPolicyNesting))
    return {std::nullopt, fmt::format("nests more than {} levels deep", kMaxPolicyNesting)};
  const auto doc = readFirefoxJSON(*text);
  if (!doc) return {std::nullopt, "does not parse as JSON"};
  auto policies = firefoxPolicies(*doc);
  if (!policies) return {std::nullopt, "has no \"policies\" object"};
  return {std::move(policies), ""};
}

// Carries the policies of a file read over into `policies`, noting in the
// source what came over and what was left out, or why nothing did.
void carryRead(ReadDocument read, DistributionSource& source, json& policies) {
  source.unread = std::move(read.unread);
  if (!read.policies) return;
  policy::CarriedPolicies carried = policy::carryOver(policies, json{{"policies", std::move(*read.policies)}});
  policies = std::move(carried.policies);
  source.carried = std::move(carried.carried);
  source.leftOut = std::move(carried.leftOut);
}

// Carries the policies of one distribution file that exists over into
// `policies`, when only root can have written it.
DistributionSource carriedFrom(const Env& env, const std::string& dist, json& policies) {
  DistributionSource source{dist, {}, "", false, false, {}};
  const auto trusted = trustedFile(env, dist);
  if (!trusted) {
    source.unread = trusted.error().words;
    source.untrusted = true;
    source.othersMayWrite = trusted.error().othersMayWrite;
    return source;
  }
  carryRead(readDocument(env, *trusted), source, policies);
  return source;
}

bool recordedIn(const std::vector<std::string>& recorded, const std::string& path) {
  return std::find(recorded.begin(), recorded.end(), path) != recorded.end();
}

// For each policy of the kit's document, what Firefox takes from the file
// it reads (named `file` in the report), which sets `have` (null: the
// file sets none).
void resolveFirefox(BuildReport& r, const json& want, const std::shared_ptr<const json>& have,
                    const std::string& file) {
  for (const auto& [name, value] : want.items()) {
    PolicyOutcome& o = r.policies[name];
    if (!have || !have->contains(name)) continue;
    const json& taken = have->at(name);
    o.file = file;
    o.value = std::shared_ptr<const json>(have, &taken);
    o.applies = &taken == &value || taken == value;
  }
}

// The names of the policies whose values differ between the two
// documents' "policies" objects, in byte order.
std::vector<std::string> differingPolicies(const json& want, const json& have) {
  std::set<std::string> names;
  for (const auto& [name, value] : want.items()) names.insert(name);
  for (const auto& [name, value] : have.items()) names.insert(name);
  std::vector<std::string> differ;
  for (const std::string& name : names) {
    if (!want.contains(name) || !have.contains(name) || want.at(name) != have.at(name)) differ.push_back(name);
  }
  return differ;
}

// The names joined by ", ", each quoted unless it is one of the kit's own
// policies (`own`): the others come from a file the kit did not write.
std::string namesShown(const std::vector<std::string>& names, const json& own) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + (own.contains(n) ? n : base::Quote(n));
  return out;
}

// The kit's file is missing: a native build then reads the distribution's
// file beside its program, where there is one.
void checkMissing(BuildCheck& check, const std::string& path, const json* wanted) {
  BuildReport& r = check.report();
  if (r.build.kind == BuildKind::Native) {
    for (const std::string& dist : firefoxDistributionFiles()) {
      if (!base::fs::lexists(check.env().underRoot(dist))) continue;
      r.reads = dist;
      check.problem("missing",
                    fmt::format("{} is missing, so Firefox reads {} instead, which the kit did not write: none of "
                                "the client's settings apply",
                                path, dist),
                    path);
      const ReadDocument read = readDocument(check.env(), dist);
      if (!read.unread.empty()) {
        check.note("unchecked", fmt::format("{} {}: Firefox takes nothing of the client's from it", dist, read.unread),
                   dist);
      }
      if (wanted) {
        resolveFirefox(r, *wanted, read.policies ? std::make_shared<const json>(*read.policies) : nullptr, dist);
      }
      return;
    }
  }
  check.problem("missing", fmt::format("{} is missing, so the build applies none of the client's settings", path),
                path);
}

// What the host file, which hides the distribution files from a native
// build, did not take of them: a file others may change carries nothing (a
// problem; one not readable by everyone, a note), and each setting that
// stays the client's alone was left out.
void checkSources(BuildCheck& check, const std::string& path, const std::vector<DistributionSource>& sources) {
  if (check.report().build.kind != BuildKind::Native) return;
  for (const DistributionSource& d : sources) {
    if (d.untrusted) {
      std::string message = fmt::format("{} is not carried over into {}: {}", d.path, path, d.unread);
      if (d.othersMayWrite) {
        check.problem("untrusted_distribution",
                      message + ", so whoever may change it could switch off the client's settings", d.path);
      } else {
        check.note("untrusted_distribution", std::move(message), d.path);
      }
    }
    for (const std::string& name : d.leftOut) {
      check.report().problems.push_back(
          {"left_out",
           fmt::format("{} sets {}, which the kit leaves out of {}: the client's settings alone govern HTTPS-only "
                       "mode, DNS over HTTPS, the malicious-site protection, the password manager, the proxy "
                       "and the kit's add-ons",
                       d.path, base::Quote(name), path),
           d.path, name, std::nullopt});
    }
  }
}

// Every setting of the file Firefox reads that switches one of the
// client's protections off, whoever wrote it.
void checkWeakenings(BuildCheck& check, const std::string& path, const json& have, const config::Config& c) {
  for (const policy::Weakening& w : policy::firefoxWeakenings(have, c)) {
    check.report().problems.push_back(
        {"weakened",
         fmt::format("{}: {} {}, so Firefox does not apply the client's settings", path, base::Quote(w.name),
                     w.words),
         path, w.name, std::nullopt});
  }
}

// The kit's own file, not as the kit writes it (`want`, laid out as
// `document`): the policies that differ (the kit's own, `own`, named bare,
// others quoted), or the same ones laid out otherwise.
void checkDrift(BuildCheck& check, const std::string& path, const json& want, const std::string& document,
                const json& have, const std::string& text, const json& own) {
  if (const std::vector<std::string> differ = differingPolicies(want, have); !differ.empty()) {
    check.report().drift = differ;
    check.problem("drift",
                  fmt::format("{} differs from the client's stored configuration in {} (a hand edit or a stale "
                              "file); {}",
                              path, namesShown(differ, own), kit::kRepairHint),
                  path);
  } else if (text != document) {
    check.note("layout",
               fmt::format("{} holds the client's settings, laid out differently from what the kit writes", path),
               path);
  }
}

}  // namespace

const std::vector<std::string>& firefoxDistributionFiles() {
  static const std::vector<std::string> files = {
      "/usr/lib/firefox-esr/distribution/policies.json",
      "/usr/lib/firefox/distribution/policies.json",
      "/usr/lib64/firefox/distribution/policies.json",
      "/opt/firefox/distribution/policies.json",
  };
  return files;
}

std::optional<json> readFirefoxJSON(std::string_view text) {
  if (base::jsonread::NestedDeeperThan(text, kMaxPolicyNesting)) return std::nullopt;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::optional<json> firefoxPolicies(const json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto p = document.find("policies");
  if (p == document.end() || !p->is_object()) return std::nullopt;
  return *p;
}

// The policies of another tool's file that the kit took over (or, while
// taking it over, of that file where it stands), carried like a
// distribution file's and named by where the kit keeps it. Nothing when no
// original is kept for the path. Root asked for this file to be taken, and
// Firefox read it before: it is carried whoever may write it, the same way
// at the take-over and from the kept copy after.
std::optional<DistributionSource> carriedFromOriginal(const Env& env, const std::string& path, bool takingOver,
                                                      json& policies) {
  const std::string kept = kit::keptCopyOf(path);
  const std::string from = takingOver ? path : kept;
  if (!takingOver && !base::fs::lexists(env.underRoot(kept))) return std::nullopt;
  DistributionSource source{kept, {}, "", false, false, {}};
  carryRead(readDocument(env, from), source, policies);
  return source;
}

FirefoxPlan firefoxPlan(const Env& env, const config::Config& c, const std::string& path, bool takingOver) {
  FirefoxPlan plan;
  plan.policies = policy::FirefoxPolicies(c);
  if (auto original = carriedFromOriginal(env, path, takingOver, plan.policies))
    plan.sources.push_back(std::move(*original));
  if (path == policy::Firefox().PolicyPath()) {
    for (const std::string& dist : firefoxDistributionFiles()) {
      if (!base::fs::lexists(env.underRoot(dist))) continue;
      plan.sources.push_back(carriedFrom(env, dist, plan.policies));
    }
  }
  plan.document = policy::FirefoxDocumentWith(plan.policies);
  return plan;
}

namespace {

// Looks the file up and checks its owner and mode; false, with the problem
// said, when there is no file to read.
bool firefoxFileThere(BuildCheck& check, const std::string& path, const json* wanted) {
  const base::fs::Lookup found = base::fs::lstat(check.env().underRoot(path));
  if (!found) {
    if (found.error() == ENOENT || found.error() == ENOTDIR) {
      checkMissing(check, path, wanted);
    } else {
      check.problem("unreadable", base::fs::SysError("stat", path, found.error()), path);
    }
    return false;
  }
  if (found->kind == base::fs::EntryKind::File) {
    check.checkOwner(path, *found);
    if ((found->mode & 04) == 0) {
      check.problem("unreadable",
                    fmt::format("{} is not readable by everyone (mode {:04o}): a Firefox run by an ordinary user "
                                "cannot read it and applies no policy at all",
                                path, found->mode),
                    path);
    }
  }
  return true;
}

// The file's text, or nothing, with the problem said, when verify does not
// read it. `written` is the document the kit writes there, if known.
std::optional<std::string> firefoxFileText(BuildCheck& check, const std::string& path, const std::string* written,
                                           const std::string& mend) {
  auto text = base::fs::readUntrusted(check.env().underRoot(path), kMaxPolicyFileSize);
  if (!text) {
    check.problem("unreadable",
                  fmt::format("{} {}; verify does not read it, so what Firefox takes from it is not known ({})", path,
                              text.error().words(), mend),
                  path);
    return std::nullopt;
  }
  // The file as the kit writes it, the usual case, holds exactly the
  // wanted policies: nothing to parse.
  const bool asWritten = written && *text == *written;
  if (!asWritten && base::jsonread::NestedDeeperThan(*text, kMaxPolicyNesting)) {
    check.problem("unreadable",
                  fmt::format("{} nests more than {} levels deep; verify does not read it, so what Firefox takes "
                              "from it is not known ({})",
                              path, kMaxPolicyNesting, mend),
                  path);
    return std::nullopt;
  }
  return std::move(*text);
}

// The policies Firefox takes from a file that is not as the kit writes it;
// nothing, with the problem said, when it takes none.
std::shared_ptr<const json> firefoxFilePolicies(BuildCheck& check, const std::string& path, const std::string& text,
                                                const std::string& mend) {
  const std::optional<json> doc = readFirefoxJSON(text);
  if (doc) {
    if (std::optional<json> read = firefoxPolicies(*doc)) return std::make_shared<const json>(std::move(*read));
  }
  check.problem("invalid",
                fmt::format("{} {}: Firefox then applies no policy at all (about:policies shows the status "
                            "\"failed\"), none of the client's settings among them ({})",
                            path, doc ? "has no \"policies\" object" : "is not valid JSON", mend),
                path);
  return nullptr;
}


}  // namespace

void checkFirefoxFile(BuildCheck& check, const Expected& expected) {
  BuildReport& r = check.report();
  const std::string path = r.build.policyPath();
  std::optional<FirefoxPlan> plan;
  if (expected.config) plan = firefoxPlan(check.env(), *expected.config, path);
  // The policies the kit writes, shared with the outcomes that take them.
  const std::shared_ptr<const json> wanted = plan ? std::make_shared<const json>(std::move(plan->policies)) : nullptr;
  const bool recorded = recordedIn(expected.recorded, path);

  check.checkDirsThatExist(r.build.policyDir);
  if (!firefoxFileThere(check, path, wanted.get())) return;
  const std::string mend = recorded ? fmt::format("{} to write it anew", kit::kRepairHint)
                                    : "the kit did not write it and leaves it as it is";
  const std::optional<std::string> text = firefoxFileText(check, path, plan ? &plan->document : nullptr, mend);
  if (!text) return;
  const bool asWritten = plan && *text == plan->document;
  const bool ours = recorded || asWritten;
  // The policies Firefox takes from the file: what the kit writes, or
  // those of the file as read.
  const std::shared_ptr<const json> have = asWritten ? wanted : firefoxFilePolicies(check, path, *text, mend);
  if (!ours) {
    check.problem("foreign", kit::othersFile(path), path);
  }
  if (have && plan) {
    checkSources(check, path, plan->sources);
    resolveFirefox(r, *wanted, have, r.build.browser.PolicyFileName());
    // The file as the kit writes it has neither drift nor another layout.
    if (ours && !asWritten) {
      checkDrift(check, path, *wanted, plan->document, *have, *text, policy::FirefoxPolicies(*expected.config));
    }
  }
  if (have) checkWeakenings(check, path, *have, expected.config ? *expected.config : config::Config{});
}

}  // namespace reach
