// Validation of a configuration document into a Config.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "build_settings.h"
#include "config/config.h"
#include "config/document.h"
#include "config/shapes.h"

namespace config {
namespace {

constexpr std::size_t kMaxDomains = 200;
constexpr std::size_t kMaxDomainBytes = 253;
// Counted in characters, not bytes, so a name of 64 two-byte letters still fits.
constexpr std::size_t kMaxNameChars = 64;
// The largest signed 32-bit value. It has ten digits, which is also the most that kMaxDNSIDDigits
// admits.
constexpr std::int64_t kMaxClientID = 2147483647;

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::size_t kMinTokenBytes = 8;
constexpr std::size_t kMaxTokenBytes = 128;
constexpr std::size_t kColorBytes = 7;           // "#" and six hexadecimal digits
constexpr std::size_t kMaxVersionDigits = 4;     // in each of the three numbers
constexpr std::size_t kMaxDNSIDDigits = 10;      // the client id in the DoH path
constexpr std::size_t kDNSSuffixBytes = 10;      // what follows it

// Whether every dot-separated part of the text is at most max bytes.
bool partsFit(std::string_view text, std::size_t max) {
  while (true) {
    // With no dot left, find gives npos and substr takes the whole rest, so the last part is
    // measured too: "1.0.12345" with a max of 4 fails at its third part. An empty text counts as
    // one empty part and fits.
    const std::size_t dot = text.find('.');
    if (text.substr(0, dot).size() > max) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

base::Status checkName(const std::string& name) {
  // readDocument keeps bytes that are not UTF-8, so validity has to be tested here. The caller has
  // already trimmed the name, so one made of blanks arrives empty and is refused.
  if (name.empty() || base::RuneCount(name) > kMaxNameChars || !base::ValidUTF8(name))
    return base::Fail("config: client.name must be 1 to 64 characters");
  for (char32_t cp : base::DecodeUTF8(name))
    if (base::IsControl(cp)) return base::Fail("config: client.name contains control characters");
  return base::Ok();
}

// One bad entry refuses the whole list; the order sent and any duplicates are kept.
base::Result<std::vector<std::string>> checkDomains(const std::vector<std::string>& sent) {
  if (sent.size() > kMaxDomains) return base::Fail("config: too many domains");
  std::vector<std::string> out;
  out.reserve(sent.size());
  for (const std::string& entry : sent) {
    // Lower-cased before the check because isDomain accepts no upper case: " Example.COM " is
    // stored as "example.com". The error below quotes this form as well.
    std::string domain = base::ToLowerASCII(base::TrimSpace(entry));
    if (domain.size() > kMaxDomainBytes || !partsFit(domain, kMaxLabelBytes) || !isDomain(domain))
      return base::Fail(fmt::format("config: invalid domain {}", base::Quote(domain)));
    out.push_back(std::move(domain));
  }
  return out;
}

// The DNS-over-HTTPS address, which must name this client's DNS id.
base::Result<std::string> checkDoH(const std::string& value, std::int64_t clientID) {
  const std::string host = base::ToLowerASCII(build::kDNSHost);
  base::Result<std::string> address = httpsURL("doh", &value, host, false);
  if (!address) return address;
  const std::string path = address->substr(std::string_view("https://").size() + host.size());
  std::string_view dnsID;
  std::string_view digits;
  std::string_view suffix;
  if (!matchDoHPath(path, dnsID, digits, suffix) || digits.size() > kMaxDNSIDDigits ||
      suffix.size() != kDNSSuffixBytes)
    return base::Fail("config: doh path must be /dns-query/<client id>");
  // Compared as text, so no conversion can overflow and leading zeros are refused: for client 7,
  // "c7-" passes this test and "c007-" does not.
  if (digits != std::to_string(clientID))
    return base::Fail("config: doh client id does not belong to client.id");
  return address;
}

}  // namespace

base::Result<std::string> httpsURL(std::string_view field, const std::string* value,
                                   std::string_view host, bool hostOnly) {
  // Absent differs from empty: an empty string goes on and fails matchWebAddress.
  if (value == nullptr) return std::string();
  std::string_view sentHost;
  std::string_view path;
  if (!matchWebAddress(*value, sentHost, path) || sentHost.size() > kMaxHostBytes)
    return base::Fail(fmt::format("config: {} must be a plain https URL", field));
  const std::string wantHost = base::ToLowerASCII(host);
  if (base::ToLowerASCII(sentHost) != wantHost)
    return base::Fail(fmt::format("config: {} must be on {}", field, wantHost));
  std::string_view rest = path;
  // matchWebAddress guarantees that a path which is not empty begins with "/", and dropping a
  // segment leaves either nothing or the next "/". In "/a/../b" the segments are "a" and then
  // "..", which is refused, while "/a..b" is one ordinary segment and passes.
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/" that begins each segment
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment == "." || segment == "..")
      return base::Fail(fmt::format("config: {} path is not allowed", field));
    rest.remove_prefix(segment.size());
  }
  if (!hostOnly) return "https://" + wantHost + (path.empty() ? "/" : std::string(path));
  if (path.empty() || path == "/") return "https://" + wantHost;
  return base::Fail(fmt::format("config: {} must be just https://{}", field, wantHost));
}

namespace {

// The client member: its id, name and colour, checked in that order.
[[nodiscard]] base::Status readClient(const Document& doc, Config& c) {
  if (!doc.client || !doc.client->id || !doc.client->name || !doc.client->color)
    return base::Fail("config: client.id, client.name and client.color are required");

  // Stored before the range check; when a check fails, Parse returns the error and drops the
  // half-filled c. Zero is accepted.
  c.ClientID = *doc.client->id;
  if (c.ClientID < 0 || c.ClientID > kMaxClientID) return base::Fail("config: client.id out of range");

  c.ClientName = base::TrimSpace(*doc.client->name);
  if (base::Status s = checkName(c.ClientName); !s) return base::Fail(s.error());

  // isColor takes any number of hexadecimal digits, "#fff" included, so the size test is what
  // demands six.
  if (doc.client->color->size() != kColorBytes || !isColor(*doc.client->color))
    return base::Fail("config: client.color must look like #1a2b3c");
  c.Color = base::ToLowerASCII(*doc.client->color);
  return {};
}

// The addresses: webmail and portal (both required), then the vault and
// DNS over HTTPS, checked in that order.
[[nodiscard]] base::Status readAddresses(const Document& doc, Config& c) {
  if (!doc.webmail || !doc.portal) return base::Fail("config: webmail and portal are required");
  const std::string mailHost = base::ToLowerASCII(build::kMailHost);
  base::Result<std::string> webmail = httpsURL("webmail", &*doc.webmail, mailHost, false);
  if (!webmail) return base::Fail(webmail.error());
  c.Webmail = std::move(*webmail);
  base::Result<std::string> portal = httpsURL("portal", &*doc.portal, mailHost, false);
  if (!portal) return base::Fail(portal.error());
  c.Portal = std::move(*portal);

  if (doc.vault) {
    // With hostOnly set, a path other than "/" is refused and the result has no trailing slash.
    base::Result<std::string> vault =
        httpsURL("vault", &*doc.vault, base::ToLowerASCII(build::kDownloadHost), true);
    if (!vault) return base::Fail(vault.error());
    c.Vault = std::move(*vault);
  }

  if (doc.doh) {
    // Relies on c.ClientID, so readClient must have run on c first.
    base::Result<std::string> doh = checkDoH(*doc.doh, c.ClientID);
    if (!doh) return base::Fail(doh.error());
    c.DoH = std::move(*doh);
  }
  return {};
}

}  // namespace

// One check per member, in the order in which a configuration is judged, so
// that the first member at fault decides the message.
base::Result<Config> Parse(std::string_view document) {
  // A byte-order mark still counts towards the size here.
  if (document.size() > kMaxDocument)
    return base::Fail(fmt::format("config: larger than {} bytes", kMaxDocument));
  // Removes one mark; readDocument refuses a second.
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);

  base::Result<Document> read = readDocument(document);
  if (!read) return base::Fail(read.error());
  const Document& doc = *read;

  // An absent v also compares unequal to 1, so it is refused with the same message.
  if (doc.v != 1) return base::Fail("config: unsupported version (v must be 1)");
  Config c;
  if (base::Status s = readClient(doc, c); !s) return base::Fail(s.error());

  // A missing list and an empty array both leave Domains empty.
  if (doc.domains) {
    base::Result<std::vector<std::string>> domains = checkDomains(*doc.domains);
    if (!domains) return base::Fail(domains.error());
    c.Domains = std::move(*domains);
  }

  if (base::Status s = readAddresses(doc, c); !s) return base::Fail(s.error());

  if (doc.kit && doc.kit->minVersion) {
    // isDottedVersion sets no limit on the digits, so partsFit adds it. An empty string is refused
    // here, whereas a missing member leaves MinVersion empty.
    if (!isDottedVersion(*doc.kit->minVersion) || !partsFit(*doc.kit->minVersion, kMaxVersionDigits))
      return base::Fail("config: kit.min_version must look like 1.0.0");
    c.MinVersion = *doc.kit->minVersion;
  }

  // An empty token counts as absent and skips the length check, unlike an empty min_version.
  if (doc.chromeEnrollmentToken && !doc.chromeEnrollmentToken->empty()) {
    const std::size_t size = doc.chromeEnrollmentToken->size();
    if (size < kMinTokenBytes || size > kMaxTokenBytes || !isToken(*doc.chromeEnrollmentToken))
      return base::Fail("config: chrome_enrollment_token has an unexpected shape");
    c.ChromeEnrollmentToken = *doc.chromeEnrollmentToken;
  }
  return c;
}

}  // namespace config
