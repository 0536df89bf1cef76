// Reading and validating the update manifest.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <nlohmann/json.hpp>

#include "allow/allow.h"
#include "base/text.h"
#include "selfupdate/selfupdate.h"

namespace selfupdate {
namespace {

using json = nlohmann::json;

// Reads one JSON value into a Manifest the way a lenient record decoder does:
// members of the top-level object are matched to the five fields by name
// without regard to ASCII letter case, unknown members are skipped, null
// leaves a field as it is, a later duplicate wins. A value of the wrong type
// is remembered as the error and reading goes on, so that a syntax error
// further on still takes precedence.
class ManifestReader : public nlohmann::json_sax<json> {
 public:
  explicit ManifestReader(Manifest& m) : m_(m) {}

  /// The first error met, or empty.
  const std::string& error() const { return error_; }

  bool null() override {
    Take("null");
    return true;
  }
  bool boolean(bool val) override {
    if (Take("bool") && flag_) *flag_ = val;
    return true;
  }
  bool number_integer(number_integer_t) override { return Number(); }
  bool number_unsigned(number_unsigned_t) override { return Number(); }
  bool number_float(number_float_t, const string_t&) override { return Number(); }
  bool string(string_t& val) override {
    if (Take("string") && text_) *text_ = val;
    return true;
  }
  bool binary(binary_t&) override {
    Take("binary");
    return true;
  }
  bool start_object(std::size_t) override {
    Take("object");
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1) Select(name);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    Take("array");
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // The reader's messages start with a bracketed exception id that means
    // nothing to the reader of a log.
    std::string_view what = ex.what();
    if (const auto end = what.find("] "); !what.empty() && what[0] == '[' && end != what.npos)
      what.remove_prefix(end + 2);
    syntax_ = std::string(what);
    return false;
  }

  /// The syntax error, if the text is not one well-formed JSON value.
  const std::string& syntax() const { return syntax_; }

 private:
  bool Number() {
    Take("number");
    return true;
  }

  // Points the next value at the field named by a top-level member key.
  void Select(const std::string& name) {
    text_ = nullptr;
    flag_ = nullptr;
    field_.clear();
    const std::string lower = base::ToLowerASCII(name);
    if (lower == "version")
      text_ = &m_.Version;
    else if (lower == "installer")
      text_ = &m_.Installer;
    else if (lower == "sha256")
      text_ = &m_.SHA256;
    else if (lower == "min")
      text_ = &m_.Min;
    else if (lower == "authenticode")
      flag_ = &m_.Authenticode;
    if (text_ || flag_) field_ = lower;
  }

  // Called at the start of every value. True when the value belongs to a
  // selected field and has its type (or is null, which leaves the field).
  bool Take(const char* kind) {
    const std::string_view k = kind;
    if (depth_ == 0) {
      if (k != "object" && k != "null")
        Note(Concat("cannot unmarshal ", kind, " into the manifest record"));
      return false;
    }
    if (depth_ != 1 || field_.empty()) return false;
    const bool wanted = k == "null" || (text_ ? k == "string" : k == "bool");
    if (!wanted)
      Note(Concat("cannot unmarshal ", kind, " into the manifest field \"", field_, "\" of type ",
                  text_ ? "string" : "bool"));
    const bool take = wanted && k != "null";
    field_.clear();
    return take;
  }

  template <class... Parts>
  static std::string Concat(const Parts&... parts) {
    std::string out;
    (out.append(parts), ...);
    return out;
  }

  void Note(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  Manifest& m_;
  int depth_ = 0;
  std::string field_;  // the selected field, until its value has been seen
  std::string* text_ = nullptr;
  bool* flag_ = nullptr;
  std::string error_;
  std::string syntax_;
};

bool IsHex4(std::string_view s) {
  if (s.size() < 4) return false;
  for (char c : s.substr(0, 4))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

unsigned Hex4(std::string_view s) {
  unsigned v = 0;
  std::from_chars(s.data(), s.data() + 4, v, 16);
  return v;
}

// Whether the token is a complete JSON number.
bool IsJSONNumber(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Rewrites the few things that are valid JSON to a lenient record decoder
// but refused by the reader, so that both accept the same documents: a
// number too large for a double becomes 0 (it can only be skipped or be of
// the wrong type here), and an escaped UTF-16 surrogate without its partner
// becomes U+FFFD. Everything else is copied unchanged.
std::string Lenient(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"') {
      out.push_back(c);
      ++i;
      while (i < in.size() && in[i] != '"') {
        if (in[i] != '\\' || i + 1 >= in.size()) {
          out.push_back(in[i++]);
          continue;
        }
        if (in[i + 1] != 'u' || !IsHex4(in.substr(i + 2))) {
          out.append(in.substr(i, 2));
          i += 2;
          continue;
        }
        const unsigned u = Hex4(in.substr(i + 2));
        const std::string_view next = in.substr(i + 6);
        if (u >= 0xD800 && u <= 0xDBFF && next.starts_with("\\u") && IsHex4(next.substr(2)) &&
            Hex4(next.substr(2)) >= 0xDC00 && Hex4(next.substr(2)) <= 0xDFFF) {
          out.append(in.substr(i, 12));
          i += 12;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          out.append("\\ufffd");
          i += 6;
        } else {
          out.append(in.substr(i, 6));
          i += 6;
        }
      }
      if (i < in.size()) out.push_back(in[i++]);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t end = in.find_first_not_of("0123456789+-.eE", i);
      const std::string token(in.substr(i, end == in.npos ? in.npos : end - i));
      i += token.size();
      if (IsJSONNumber(token) && std::isinf(std::strtod(token.c_str(), nullptr)))
        out.push_back('0');
      else
        out.append(token);
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// The decoder's own message for a text that is not one JSON value of a
// manifest record, or empty.
std::string Decode(std::string_view data, Manifest& m) {
  // A byte-order mark is not JSON, although the reader would skip it.
  if (data.starts_with("\xEF\xBB\xBF"))
    return "invalid character 'ï' looking for beginning of value";
  // Bytes that are not UTF-8 stand for U+FFFD, as in a lenient decoder; the
  // reader refuses them.
  std::string text = Lenient(data);
  if (!base::ValidUTF8(text)) text = base::EncodeUTF8(base::DecodeUTF8(text));
  ManifestReader reader(m);
  try {
    json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (!reader.syntax().empty()) return reader.syntax();
  return reader.error();
}

bool LowerHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

base::Result<Manifest> ParseManifest(std::string_view data) {
  if (data.size() > kMaxManifest) return base::Fail("selfupdate: manifest too large");
  Manifest m;
  if (const std::string err = Decode(data, m); !err.empty())
    return base::Fail("selfupdate: manifest is not valid JSON: " + err);
  if (!ParseVersion(m.Version)) return base::Fail("selfupdate: manifest version is malformed");
  if (!allow::InstallerName(m.Installer))
    return base::Fail("selfupdate: manifest installer name is not allowed");
  if (m.Installer != "OrvantheBrowser-Setup-" + m.Version + ".exe")
    return base::Fail("selfupdate: installer name does not match the version");
  m.SHA256 = base::ToLowerASCII(m.SHA256);
  if (!LowerHex64(m.SHA256)) return base::Fail("selfupdate: manifest sha256 is malformed");
  if (m.Min.empty()) m.Min = "0.0.0";
  if (!ParseVersion(m.Min)) return base::Fail("selfupdate: manifest min is malformed");
  return m;
}

}  // namespace selfupdate
