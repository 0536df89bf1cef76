// Which proxy a request goes through: the usual environment variables, read
// the way Go programs read them, so that one machine setting serves them all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fetch {

/// Looks an environment variable up: nullopt when it is not set. The kit
/// reads the proxy variables only through one of these, so that what the
/// client sees comes from whoever built it (the process entry gives the
/// process environment, tests a table of their own).
using Getenv = std::function<std::optional<std::string>(std::string_view name)>;

/// The proxy for an https request to host (lower case, IPv6 without
/// brackets) and port: HTTPS_PROXY (or https_proxy), unless NO_PROXY (or
/// no_proxy) names the host. NO_PROXY is a comma-separated list of "*", IP
/// addresses, CIDR ranges and domain names, each optionally with ":port";
/// "example.com" also covers its subdomains, ".example.com" and
/// "*.example.com" only the subdomains. Upper-case names win over lower-case
/// ones; a variable set to the empty text counts as unset, and so does every
/// variable when getenv is empty. Empty means a direct connection. Loopback
/// hosts get no exception of their own (the kit never fetches from this
/// machine, and its tests reach a proxy on 127.0.0.1): NO_PROXY names them
/// where wanted.
std::string proxyForHTTPS(std::string_view host, std::string_view port, const Getenv& getenv);

}  // namespace fetch
