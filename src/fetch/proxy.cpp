#include "fetch/proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/text.h"

namespace fetch {
namespace {

// An IP address in 16 bytes; IPv4 addresses use the first four.
struct IP {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};
  bool operator==(const IP&) const = default;
};

std::optional<IP> parseIP(std::string_view text) {
  const std::string s(text);
  IP ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

struct CIDR {
  IP base;
  int bits = 0;
  bool contains(const IP& ip) const {
    if (ip.v6 != base.v6) return false;
    for (int i = 0; i < bits; ++i) {
      const int mask = 0x80 >> (i % 8);
      if ((ip.bytes[i / 8] & mask) != (base.bytes[i / 8] & mask)) return false;
    }
    return true;
  }
};

std::optional<CIDR> parseCIDR(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto ip = parseIP(text.substr(0, slash));
  const std::string_view bits = text.substr(slash + 1);
  if (!ip || bits.empty() || bits.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > (ip->v6 ? 128 : 32)) return std::nullopt;
  return CIDR{*ip, n};
}

// Splits "host:port" and "[v6]:port"; anything else is all host.
void splitHostPort(std::string_view entry, std::string_view& host, std::string_view& port) {
  host = entry;
  port = {};
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close != std::string_view::npos && close + 1 < entry.size() && entry[close + 1] == ':') {
      host = entry.substr(1, close - 1);
      port = entry.substr(close + 2);
    }
    return;
  }
  const auto colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

// The first of the two variables that is set and not empty.
std::string firstSet(const Getenv& getenv, std::string_view upper, std::string_view lower) {
  if (!getenv) return {};
  for (const std::string_view name : {upper, lower}) {
    if (auto v = getenv(name); v && !v->empty()) return *v;
  }
  return {};
}

// Whether one NO_PROXY entry (trimmed, lower case, not empty) covers the host.
bool covers(std::string_view entry, std::string_view host, std::string_view port,
            const std::optional<IP>& hostIP) {
  if (const auto cidr = parseCIDR(entry)) return hostIP && cidr->contains(*hostIP);
  std::string_view ehost, eport;
  splitHostPort(entry, ehost, eport);
  if (ehost.empty()) return false;
  const bool portOK = eport.empty() || eport == port;
  if (const auto ip = parseIP(ehost)) return hostIP && *ip == *hostIP && portOK;
  if (ehost.starts_with("*.")) ehost.remove_prefix(1);
  const bool alsoExact = !ehost.starts_with('.');
  const std::string suffix = alsoExact ? "." + std::string(ehost) : std::string(ehost);
  const bool match = host.ends_with(suffix) || (alsoExact && host == ehost);
  return match && portOK;
}

}  // namespace

std::string proxyForHTTPS(std::string_view host, std::string_view port, const Getenv& getenv) {
  const std::string proxy = firstSet(getenv, "HTTPS_PROXY", "https_proxy");
  if (proxy.empty()) return {};
  const std::string lowerHost = base::ToLowerASCII(host);
  const auto hostIP = parseIP(lowerHost);
  const std::string noProxy = firstSet(getenv, "NO_PROXY", "no_proxy");
  std::size_t start = 0;
  while (start <= noProxy.size()) {
    auto comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    const std::string entry =
        base::ToLowerASCII(base::TrimSpace(std::string_view(noProxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return {};
    if (covers(entry, lowerHost, port, hostIP)) return {};
  }
  return proxy;
}

}  // namespace fetch
