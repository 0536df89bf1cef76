#include "base/base64.h"

#include <array>
#include <cstddef>

namespace base {
namespace {

constexpr std::array<int, 256> MakeTable() {
  std::array<int, 256> t{};
  for (int& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto kTable = MakeTable();

// Decodes the characters (line breaks already removed). With padded, the
// length must be a multiple of four and up to two '=' may end it; without, no
// '=' may appear and a final group of 2 or 3 characters is allowed. The unused
// low bits of a final group are not checked, as most decoders (Go's
// base64.StdEncoding and RawStdEncoding among them) do not check them either.
std::optional<std::string> Decode(const std::string& in, bool padded) {
  std::size_t n = in.size();
  std::size_t pad = 0;
  if (padded) {
    if (n % 4 != 0) return std::nullopt;
    while (pad < 2 && n > 0 && in[n - 1] == '=') --n, ++pad;
  }
  if (n % 4 == 1) return std::nullopt;
  if (padded && pad > 0 && (n + pad) % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(n * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = kTable[static_cast<unsigned char>(in[i])];
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::string WithoutLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\n' && c != '\r') out.push_back(c);
  return out;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view s) {
  return Decode(WithoutLineBreaks(s), true);
}

std::optional<std::string> DecodeBase64Raw(std::string_view s) {
  return Decode(WithoutLineBreaks(s), false);
}

}  // namespace base
