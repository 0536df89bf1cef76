#include "kit/client_config.h"

#include <cerrno>
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "code/code.h"
#include "kit/changes.h"

namespace kit {
namespace {

constexpr std::chrono::minutes kRunDeadline{12};

// The error text with every occurrence of the code in its masked form.
std::string maskCode(std::string_view text, const std::string& code) {
  if (code.empty()) return std::string(text);
  return base::ReplaceAll(text, code, code::Mask(code));
}

}  // namespace

fetch::Deadline runDeadline(const Env&) { return fetch::DeadlineIn(kRunDeadline); }

FetchedConfig fetchConfig(const Env& env, const fetch::Deadline& deadline, const std::string& code) {
  FetchedConfig out;
  const std::string address = env.URLs.ConfigPrefix + code + ".json";
  if (!env.HTTP) {
    out.outcome = FetchOutcome::Unreachable;
    out.message = maskCode(fmt::format("Get {}: no HTTP client", base::Quote(address)), code);
    return out;
  }
  auto r = fetch::Get(deadline, *env.HTTP, address, env.userAgent(), config::kMaxDocument);
  if (!r) {
    out.outcome = FetchOutcome::Unreachable;
    out.message = maskCode(r.error().message, code);
    return out;
  }
  if (r->Status == 200) {
    auto c = config::Parse(r->Body);
    if (!c) {
      out.outcome = FetchOutcome::Rejected;
      out.message = c.error().message;
      return out;
    }
    out.outcome = FetchOutcome::Valid;
    out.config = std::move(*c);
    return out;
  }
  if (r->Status == 404) {
    out.outcome = FetchOutcome::NotFound;
    return out;
  }
  out.outcome = FetchOutcome::OtherStatus;
  out.message = fmt::format("the configuration server answered HTTP {}", r->Status);
  return out;
}

base::Status storeConfig(const Env& env, const config::Config& c) {
  if (auto r = env.ensureStateDir(); !r) return r;
  const std::string canonical = c.Canonical();
  const std::string path = env.path(kConfigFile);
  if (auto present = base::fs::readUntrusted(path, config::kMaxDocument); present && *present == canonical)
    return base::Ok();
  return base::fs::writeFileAtomic(path, canonical, 0644);
}

std::optional<config::Config> loadStoredConfig(const Env& env) {
  auto c = readKitConfig(env);
  if (!c) return std::nullopt;
  return std::move(*c);
}

std::expected<std::string, CodeNotRead> storedCode(const Env& env) {
  using Why = CodeNotRead::Why;
  const std::string file = env.path(kCodeFile);
  // Only a regular file of a code's size: a named pipe or a device in its
  // place would hang the command (repair, while it holds the kit lock).
  auto text = base::fs::readUntrusted(file, kMaxCodeFile);
  if (!text) {
    const base::fs::Skipped& why = text.error();
    if (why.why == base::fs::Skip::Missing)
      return std::unexpected(CodeNotRead{Why::Missing, {std::string(kNoStoredCode)}});
    const bool denied = why.why == base::fs::Skip::Unreadable && (why.err == EACCES || why.err == EPERM);
    if (denied && !(env.IsRoot && env.IsRoot()))
      return std::unexpected(CodeNotRead{Why::RootOnly, {std::string(kRootOnlyCode)}});
    return std::unexpected(CodeNotRead{Why::Unreadable, {fmt::format("{} {}", kitFile(kCodeFile), why.words())}});
  }
  auto canonical = code::Normalize(*text);
  if (!canonical) return std::unexpected(CodeNotRead{Why::Invalid, canonical.error()});
  return std::move(*canonical);
}

base::Result<config::Config> readConfigFile(const std::string& path) {
  // One byte more than a document may have, so that a larger file is refused
  // as too large without being read whole.
  auto data = base::fs::readFile(path, config::kMaxDocument + 1);
  if (!data) return base::Fail(data.error());
  return config::Parse(*data);
}

base::Result<config::Config> readKitConfig(const Env& env) {
  auto data = base::fs::readUntrusted(env.path(kConfigFile), config::kMaxDocument);
  if (!data) return base::Fail("it " + data.error().words());
  return config::Parse(*data);
}

}  // namespace kit
