// verify's checks of one build: the directories on the way to its policy
// directory, the kit's file there, every other file the browser reads with
// it, Chrome's enrolment file and a Flatpak's view of the host's /etc.

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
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
#include "policy/chromium.h"
#include "reach/build_check.h"
#include "reach/reach.h"

namespace reach {
using kit::Env;
using policy::Browser;
using policy::kPolicyFileName;

using nlohmann::json;

namespace {

// The text with each trailing comma (one after a value and before the
// closing bracket or brace, comments and white space between) blanked, so
// that a strict reader that skips comments takes what the browser takes. A
// comma that follows no value stays, and the strict reader refuses it as
// the browser does.
std::string blankTrailingCommas(std::string_view in) {
  std::string out(in);
  std::size_t pending = std::string::npos;  // a comma that may be trailing
  char last = 0;                            // the last character outside comments and strings
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '"') {
      for (++i; i < out.size() && out[i] != '"'; ++i) {
        if (out[i] == '\\') ++i;
      }
      pending = std::string::npos;
      last = '"';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      const std::size_t end = out.find("*/", i + 2);
      i = end == std::string::npos ? out.size() : end + 1;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // white space changes nothing
    } else if (c == ',') {
      pending = (last != 0 && last != ',' && last != '[' && last != '{' && last != ':') ? i : std::string::npos;
      last = ',';
    } else {
      if ((c == '}' || c == ']') && pending != std::string::npos) out[pending] = ' ';
      pending = std::string::npos;
      last = c;
    }
  }
  return out;
}

}  // namespace

std::string shownValue(const json& v) {
  std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  constexpr std::size_t kMax = 160;
  if (text.size() > kMax) text = text.substr(0, kMax) + "...";
  return text;
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::vector<std::string> pathsDownTo(const std::string& path) {
  std::vector<std::string> out{"/"};
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    out.push_back(path.substr(0, slash));
  if (path != "/") out.push_back(path);
  return out;
}

void BuildCheck::checkOwner(const std::string& path, const base::fs::EntryInfo& st, std::string_view shown) {
  if ((st.uid == 0 && (st.mode & 022) == 0) || !unsafeSeen_.insert(path).second) return;
  const std::string who =
      st.uid != 0 ? fmt::format("is owned by user {}, not root", st.uid) : "is writable by group or others";
  problem("unsafe_directory",
          fmt::format("{} {}: whoever can write there can override the client's settings",
                      shown.empty() ? std::string_view(path) : shown, who),
          path);
}

bool BuildCheck::checkDirs(const std::string& dir, std::string_view missingKind, std::string_view missingWhat,
                           bool listed) {
  return walk(dir, missingKind, missingWhat, listed, true);
}

bool BuildCheck::checkDirsThatExist(const std::string& dir) { return walk(dir, "", "", false, false); }

bool BuildCheck::walk(const std::string& dir, std::string_view missingKind, std::string_view missingWhat,
                      bool listed, bool sayMissing) {
  for (const std::string& p : pathsDownTo(dir)) {
    const base::fs::Lookup found = base::fs::stat(env_.underRoot(p));
    if (!found) {
      if (found.error() == ENOENT || found.error() == ENOTDIR) {
        if (sayMissing) problem(std::string(missingKind), fmt::format("{} does not exist: {}", p, missingWhat), p);
      } else {
        problem("unreadable", base::fs::SysError("stat", p, found.error()), p);
      }
      return false;
    }
    const base::fs::EntryInfo& st = *found;
    if (st.kind != base::fs::EntryKind::Directory) {
      if (sayMissing) problem(std::string(missingKind), fmt::format("{} is not a directory: {}", p, missingWhat), p);
      return false;
    }
    checkOwner(p, st);
    const unsigned need = p == dir && listed ? 05 : 01;
    if ((st.mode & need) != need && unreadableSeen_.insert(p).second) {
      problem("unreadable",
              fmt::format("{} is not open to everyone (mode {:04o}): a browser run by an ordinary user cannot "
                          "read what lies below",
                          p, st.mode),
              p);
    }
  }
  return true;
}

namespace {

using PolicyMap = std::map<std::string, json>;

// policiesOf for a document it may take the values from (Doc: json) or
// must copy them from (Doc: const json).
template <typename Doc>
std::map<std::string, json> flattened(Doc& document) {
  const auto take = [](auto& value) -> json {
    if constexpr (std::is_const_v<Doc>) {
      return value;
    } else {
      return std::move(value);
    }
  };
  std::map<std::string, json> out;
  if (!document.is_object()) return out;
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (it.key() != "3rdparty") {
      out[it.key()] = take(it.value());
      continue;
    }
    // The browser reads extension policies per domain and extension, and
    // merges them policy by policy like its own.
    auto& domains = it.value();
    if (!domains.is_object()) continue;
    for (auto domain = domains.begin(); domain != domains.end(); ++domain) {
      if (!domain->is_object()) continue;
      for (auto id = domain->begin(); id != domain->end(); ++id) {
        if (!id->is_object()) continue;
        for (auto policy = id->begin(); policy != id->end(); ++policy)
          out[fmt::format("3rdparty/{}/{}/{}", domain.key(), id.key(), policy.key())] = take(policy.value());
      }
    }
  }
  return out;
}

// One file of the managed directory that the browser reads, with the
// policies it sets (shared with what the kit writes when it is that).
struct PolicySource {
  std::string name;
  std::shared_ptr<const PolicyMap> policies;
};

// What the kit writes for one build, made once per check: the file's text
// and its policies by name.
struct WantedFile {
  std::string text;
  std::shared_ptr<const PolicyMap> policies;
};

std::optional<WantedFile> wantedFile(const Expected& expected, const Browser& browser) {
  if (!expected.config) return std::nullopt;
  json policies = policy::Policies(*expected.config, browser);
  std::string text = policy::Document(policies);
  return WantedFile{std::move(text), std::make_shared<const PolicyMap>(flattened(policies))};
}

// A file of a policy directory, read without following a link, only when
// regular and not larger than the browser's documents can sensibly be.
base::fs::Untrusted readPolicyFile(const Env& env, const std::string& path) {
  return base::fs::readUntrusted(env.underRoot(path), kMaxPolicyFileSize);
}

// Reads the kit's own file: adds it to what the browser reads when it can
// be read and is an object, with problems for what is wrong with it.
void checkOwnFile(BuildCheck& check, const std::string& path, const base::fs::EntryInfo& st,
                  const std::optional<WantedFile>& want, std::vector<PolicySource>& read) {
  if (st.kind == base::fs::EntryKind::File) {
    check.checkOwner(path, st);
    if ((st.mode & 04) == 0) {
      check.problem("unreadable",
                    fmt::format("{} is not readable by everyone (mode {:04o}): a browser run by an ordinary user "
                                "skips it",
                                path, st.mode),
                    path);
    }
  }
  auto text = readPolicyFile(check.env(), path);
  if (!text) {
    check.problem("unreadable",
                  fmt::format("{} {}; verify does not read it, so what the browser takes from it is not known "
                              "(the kit writes a regular file there: {} to write it anew)",
                              path, text.error().words(), kit::kRepairHint),
                  path);
    return;
  }
  // The file as the kit writes it, the usual case, holds exactly the
  // wanted policies: nothing to parse or compare.
  if (want && *text == want->text) {
    read.push_back({std::string(kPolicyFileName), want->policies});
    return;
  }
  const auto doc = readPolicyJSON(*text);
  if (!doc || !doc->is_object()) {
    check.problem("invalid",
                  fmt::format("{} is not a JSON object the browser can read: it skips the file and applies none "
                              "of the client's settings",
                              path),
                  path);
    return;
  }
  read.push_back({std::string(kPolicyFileName), std::make_shared<const PolicyMap>(policiesOf(*doc))});
  if (!want) return;
  const PolicyMap& have = *read.back().policies;
  const PolicyMap& wanted = *want->policies;
  std::set<std::string> names;
  for (const auto& [name, value] : wanted) names.insert(name);
  for (const auto& [name, value] : have) names.insert(name);
  std::vector<std::string> differ;
  for (const std::string& name : names) {
    const auto w = wanted.find(name);
    const auto h = have.find(name);
    if (w == wanted.end() || h == have.end() || w->second != h->second) differ.push_back(name);
  }
  if (!differ.empty()) {
    check.report().drift = differ;
    check.problem("drift",
                  fmt::format("{} differs from the client's stored configuration in {} (a hand edit or a stale "
                              "file); {}",
                              path, joinedNames(differ), kit::kRepairHint),
                  path);
  } else {
    check.note("layout", fmt::format("{} holds the client's settings, laid out differently from what the kit "
                                     "writes",
                                     path),
               path);
  }
}

// A file of the managed directory other than the kit's: what the browser
// takes from it, or a note that it skips it. Its name comes from the
// directory listing, so messages show it quoted: a line feed or an escape
// sequence in a name cannot forge a line of the report.
void checkOtherFile(BuildCheck& check, const std::string& path, const std::string& name, const base::fs::EntryInfo& st,
                    std::vector<PolicySource>& read) {
  const std::string named = base::Quote(path);
  // One read after the kit's file decides over the client's settings.
  const bool after = name > kPolicyFileName;
  const bool regular = st.kind == base::fs::EntryKind::File;
  if (after && regular) check.checkOwner(path, st, named);
  if (regular && (st.mode & 04) == 0) {
    check.note("skipped", fmt::format("{} is not readable by everyone: a browser run by an ordinary user skips it",
                                      named),
               path);
    return;
  }
  auto text = readPolicyFile(check.env(), path);
  if (!text) {
    // What verify did not read may still be read by the browser: after the
    // kit's file it may override the client's settings, before it cannot.
    if (after) {
      check.problem("unchecked",
                    fmt::format("{} {}; verify does not read it, so whether it overrides the client's settings is "
                                "not known (it is read after {})",
                                named, text.error().words(), kPolicyFileName),
                    path);
    } else {
      check.note("skipped",
                 fmt::format("{} {}; verify does not read it, and as it is read before {} it cannot override the "
                             "client's settings",
                             named, text.error().words(), kPolicyFileName),
                 path);
    }
    return;
  }
  if (base::jsonread::NestedDeeperThan(*text, kMaxPolicyNesting)) {
    check.note("skipped",
               fmt::format("{} nests more than {} levels deep: the browser's JSON reader refuses it, and verify "
                           "does not read it either",
                           named, kMaxPolicyNesting),
               path);
    return;
  }
  const auto doc = readPolicyJSON(*text);
  if (!doc) {
    check.note("skipped", fmt::format("{} does not parse as JSON: the browser skips it", named), path);
    return;
  }
  if (!doc->is_object()) {
    check.note("skipped", fmt::format("{} is not a JSON object: the browser skips it", named), path);
    return;
  }
  read.push_back({name, std::make_shared<const PolicyMap>(policiesOf(*doc))});
}

// Decides, for each of the client's policies, which file the browser takes
// it from: every file sets what it holds, and a later one wins.
void resolve(BuildCheck& check, const std::string& dir, const PolicyMap& want,
             const std::vector<PolicySource>& read) {
  const std::string ours(kPolicyFileName);
  for (const auto& [policy, value] : want) {
    std::vector<const PolicySource*> setters;
    for (const PolicySource& f : read) {
      if (f.policies->count(policy)) setters.push_back(&f);
    }
    PolicyOutcome& outcome = check.report().policies[policy];
    if (setters.empty()) continue;
    const PolicySource& winner = *setters.back();
    const json& applied = winner.policies->at(policy);
    outcome.file = winner.name;
    outcome.value = std::shared_ptr<const json>(winner.policies, &applied);
    // What the kit writes is shared, not copied: the same value applies.
    outcome.applies = &applied == &value || applied == value;
    for (const PolicySource* f : setters) {
      if (f != &winner && f->policies->at(policy) != applied) outcome.conflicts.push_back(f->name);
    }
    const std::string winnerPath = dir + "/" + winner.name;
    if (winner.name != ours && !outcome.applies) {
      Finding f{"override",
                fmt::format("{} sets {} to {}{}, so the browser applies that instead of the client's {}",
                            base::Quote(winnerPath),
                            policy, shownValue(applied), winner.name > ours ? " and is read after " + ours : "",
                            shownValue(value)),
                winnerPath, policy, applied};
      check.report().problems.push_back(std::move(f));
    } else if (winner.name != ours) {
      Finding f{"same_value",
                fmt::format("{} also sets {}, to the client's value, and is read after {}: the browser takes it "
                            "from there, so a change of the client's setting would not reach it",
                            base::Quote(winnerPath), policy, ours),
                winnerPath, policy, applied};
      check.report().notes.push_back(std::move(f));
    } else {
      for (const PolicySource* f : setters) {
        if (f == &winner || f->policies->at(policy) == applied) continue;
        const std::string path = dir + "/" + f->name;
        Finding n{"conflict",
                  fmt::format("{} sets {} to {}, but {} is read after it, so the client's value wins",
                              base::Quote(path), policy,
                              shownValue(f->policies->at(policy)), ours),
                  path, policy, f->policies->at(policy)};
        check.report().notes.push_back(std::move(n));
      }
    }
  }
}

// The managed directory as the browser reads it: every regular file, in
// byte order of the names.
void checkPolicyDir(BuildCheck& check, const Expected& expected) {
  const std::string dir = check.report().build.policyDir;
  const std::string ownPath = check.report().build.policyPath();
  if (!check.checkDirs(dir, "missing", fmt::format("{} is missing, so the build applies none of the client's settings",
                                        ownPath)))
    return;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(check.env().underRoot(dir).c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
  } else {
    check.problem("unreadable", base::fs::SysError("open", dir, errno), dir);
    return;
  }
  std::sort(names.begin(), names.end());

  const std::optional<WantedFile> want = wantedFile(expected, check.report().build.browser);
  std::vector<PolicySource> read;
  bool ownSeen = false;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    // Looked at without following a link: what a link leads to is not read.
    const base::fs::Lookup found = base::fs::lstat(check.env().underRoot(path));
    // The browser reads files only; a subdirectory is none of its business.
    if (!found || found->kind == base::fs::EntryKind::Directory) continue;
    const base::fs::EntryInfo& st = *found;
    if (name == kPolicyFileName) {
      ownSeen = true;
      checkOwnFile(check, path, st, want, read);
    } else if (base::fs::IsTemporaryOf(name, kPolicyFileName)) {
      check.problem("leftover",
                    fmt::format("{} is a temporary file that an interrupted write of the kit left behind: the "
                                "browser reads it as a policy file; delete it",
                                base::Quote(path)),
                    path);
    } else {
      checkOtherFile(check, path, name, st, read);
    }
  }
  if (!ownSeen) {
    check.problem("missing", fmt::format("{} is missing, so the build applies none of the client's settings",
                                         ownPath),
                  ownPath);
  }
  if (want) resolve(check, dir, *want->policies, read);
}

// Chrome enrols in the client's cloud management from this file. One that
// the state does not record is another tool's, which the kit leaves.
void checkEnrollment(BuildCheck& check, const std::string& token, bool recorded) {
  const std::string path(kChromeEnrollmentFile);
  const std::string dir = path.substr(0, path.find_last_of('/'));
  const std::string missing =
      fmt::format("{} is missing, so Chrome does not enrol in the client's cloud management", path);
  if (!check.checkDirs(dir, "enrollment", missing)) return;
  auto text = base::fs::readUntrusted(check.env().underRoot(path), kMaxEnrollmentFileSize);
  if (!text) {
    if (text.error().why == base::fs::Skip::Missing) {
      check.problem("enrollment", missing, path);
    } else {
      check.problem("enrollment",
                    fmt::format("{} {}; verify does not read it, so whether Chrome enrols in the client's cloud "
                                "management is not known{}",
                                path, text.error().words(),
                                recorded ? "" : " (the kit did not write it and leaves it as it is)"),
                    path);
    }
    return;
  }
  if (const base::fs::Lookup found = base::fs::lstat(check.env().underRoot(path)); found) {
    check.checkOwner(path, *found);
    if ((found->mode & 04) == 0) {
      check.problem("enrollment", fmt::format("{} is not readable by everyone (mode {:04o})", path, found->mode),
                    path);
    }
  }
  if (base::TrimSpace(*text) == token) return;
  if (recorded) {
    check.problem("enrollment",
                  fmt::format("{} holds another enrolment token than the client's configuration", path), path);
  } else {
    check.problem("enrollment", kit::othersFile(path), path);
  }
}

}  // namespace

std::optional<json> readPolicyJSON(std::string_view text) {
  if (base::jsonread::NestedDeeperThan(text, kMaxPolicyNesting)) return std::nullopt;
  json doc = json::parse(blankTrailingCommas(text), nullptr, false, true);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}


std::map<std::string, json> policiesOf(const json& document) { return flattened(document); }

BuildReport checkBuild(const Env& env, const FoundBuild& build, const Expected& expected) {
  BuildReport report;
  report.build = build;
  // Firefox reads one file; the Chromium family every file of a directory.
  report.reads = build.browser.IsFirefox() ? build.policyPath() : build.policyDir;
  BuildCheck check(env, report);
  if (expected.switchedOff) {
    check.problem("switched_off",
                  "the client is switched off (the server no longer knows its setup code): the kit removed its "
                  "policy files");
    return report;
  }
  if (build.access == PolicyAccess::Never) {
    check.problem("sandbox", fmt::format("this snap cannot read {}: a snap sees /etc only through its own "
                                         "permissions, and this one has none for that directory; install the "
                                         "browser's .deb or .rpm instead",
                                         build.policyDir));
    return report;
  }
  if (build.policyDir.empty()) {
    check.problem("unsupported", fmt::format("the kit does not know where the {} reads policies on {}", build.title,
                                             env.Arch));
    return report;
  }
  if (!expected.config) {
    check.problem("no_configuration",
                  fmt::format("the stored configuration {}/config.json cannot be read, so the policy files cannot "
                              "be compared with it",
                              kit::kStateDir),
                  fmt::format("{}/config.json", kit::kStateDir));
  }
  if (build.access == PolicyAccess::HostEtc) checkFlatpakHostEtc(env, build.app, report.problems, report.notes);
  if (build.browser.IsFirefox()) {
    checkFirefoxFile(check, expected);
    return report;
  }
  checkPolicyDir(check, expected);
  if (build.browser.Key == "chrome" && expected.config && !expected.config->ChromeEnrollmentToken.empty())
    checkEnrollment(check, expected.config->ChromeEnrollmentToken, expected.enrollmentRecorded);
  return report;
}

}  // namespace reach
