#include "config/document.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace config {
namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// Strings with bytes that are not UTF-8.
//
// The JSON reader refuses such bytes, while the document rules check them
// themselves (a client name must be valid UTF-8, a domain is quoted in its
// error as sent). So the reader gets a copy in which each such byte is
// U+FFFD, and the strings that held one are decoded again from the original
// bytes. String tokens (member names included) are numbered in the order
// they appear; the reader reports them in that same order.

// Decodes the body of a JSON string token, passing every byte that is not
// part of an escape through unchanged. Malformed escapes are kept as they
// stand: the reader has refused those documents already.
std::string unescapeKeepingBytes(std::string_view body) {
  auto hex4 = [&](std::size_t at, char32_t& out) {
    if (at + 4 > body.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = body[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      out = (out << 4) | static_cast<char32_t>(d);
    }
    return true;
  };
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out.push_back(body[i]);
      continue;
    }
    const char e = body[++i];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t cp;
        if (!hex4(i + 1, cp)) {
          out.push_back('\\');
          out.push_back('u');
          break;
        }
        i += 4;
        char32_t low;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < body.size() && body[i + 1] == '\\' &&
            body[i + 2] == 'u' && hex4(i + 3, low) && low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        base::AppendUTF8(out, cp);
        break;
      }
      default: out.push_back(e); break;  // \" \\ \/
    }
  }
  return out;
}

// For each string token of text in order: its decoded bytes when its body is
// not valid UTF-8, nothing otherwise.
std::vector<std::optional<std::string>> stringsWithForeignBytes(std::string_view text) {
  std::vector<std::optional<std::string>> out;
  bool inString = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') {
        inString = true;
        start = i + 1;
      }
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      inString = false;
      const std::string_view body = text.substr(start, i - start);
      if (base::ValidUTF8(body)) {
        out.emplace_back();
      } else {
        out.emplace_back(unescapeKeepingBytes(body));
      }
    }
  }
  return out;
}

// Each byte that is not valid UTF-8 replaced with U+FFFD.
std::string replaceForeignBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    const base::Rune r = base::DecodeRune(text);
    if (r.valid) {
      out.append(text.substr(0, r.size));
    } else {
      base::AppendUTF8(out, base::kReplacement);
    }
    text.remove_prefix(r.size);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Numbers beyond the range of a double.
//
// The reader refuses such a number wherever it stands, also in a member that
// the document does not know and that is to be ignored. So when it refuses
// one, the document is read again from a copy in which each such number is a
// zero padded with blanks to the same length, and the decoder, which counts
// the number tokens, takes the number as written wherever the value is used.

// Whether the token is one complete JSON number. The scan below takes every
// run of number characters, and one such as 1e400e5 or 1e400.5 is not JSON
// even though a double overflows on its start.
bool isJSONNumber(std::string_view t) {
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

// For each number token of text in order: its text when it is a JSON number
// beyond the range of a double, nothing otherwise. *copy gets the text with
// those numbers replaced.
std::vector<std::optional<std::string>> numbersBeyondDouble(std::string_view text, std::string* copy) {
  std::vector<std::optional<std::string>> out;
  copy->assign(text);
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i;
    while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos)
      ++end;
    const std::string token(text.substr(i, end - i));
    errno = 0;
    const double value = std::strtod(token.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(value) && isJSONNumber(token)) {
      out.emplace_back(token);
      copy->replace(i, token.size(), "0" + std::string(token.size() - 1, ' '));
    } else {
      out.emplace_back();
    }
    i = end - 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Counting how far the reader got, to find where the first value ends. The
// reader asks for no byte beyond a closing brace, bracket, quote or literal.

class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, std::size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_;
  std::size_t* consumed_;
};

// ---------------------------------------------------------------------------
// The decoder: receives the reader's events and fills a Document.

enum class Slot {
  Root,     // the document itself
  Ignored,  // an unknown member or anything inside one
  V,
  Client,
  Domains,
  DomainEntry,
  Webmail,
  Portal,
  Vault,
  DoH,
  Kit,
  Token,
  ID,
  Name,
  Color,
  MinVersion,
};

enum class Frame { Top, Client, Kit, Domains, Skip };

constexpr std::size_t kMaxReaderMessage = 300;
// The reader's error number for a number beyond the range of a double.
constexpr int kNumberOverflow = 406;

struct Member {
  std::string_view name;
  Slot slot;
};

constexpr Member kTopMembers[] = {
    {"v", Slot::V},           {"client", Slot::Client}, {"domains", Slot::Domains},
    {"webmail", Slot::Webmail}, {"portal", Slot::Portal}, {"vault", Slot::Vault},
    {"doh", Slot::DoH},       {"kit", Slot::Kit},       {"chrome_enrollment_token", Slot::Token},
};
constexpr Member kClientMembers[] = {{"id", Slot::ID}, {"name", Slot::Name}, {"color", Slot::Color}};
constexpr Member kKitMembers[] = {{"min_version", Slot::MinVersion}};

// A member name in the form used for matching: ASCII letters in small
// letters, and the Kelvin sign and the long s, which fold to k and s.
std::string foldName(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const base::Rune r = base::DecodeRune(name);
    if (r.valid && r.cp == 0x212A) {
      out.push_back('k');
    } else if (r.valid && r.cp == 0x17F) {
      out.push_back('s');
    } else if (r.size == 1 && name[0] >= 'A' && name[0] <= 'Z') {
      out.push_back(static_cast<char>(name[0] - 'A' + 'a'));
    } else {
      out.append(name.substr(0, r.size));
    }
    name.remove_prefix(r.size);
  }
  return out;
}

template <std::size_t N>
Slot lookup(const Member (&members)[N], std::string_view key) {
  const std::string folded = foldName(key);
  for (const Member& m : members)
    if (m.name == folded) return m.slot;
  return Slot::Ignored;
}

std::string_view slotName(Slot s) {
  switch (s) {
    case Slot::V: return "v";
    case Slot::Client: return "client";
    case Slot::Domains: return "domains";
    case Slot::DomainEntry: return "an entry of domains";
    case Slot::Webmail: return "webmail";
    case Slot::Portal: return "portal";
    case Slot::Vault: return "vault";
    case Slot::DoH: return "doh";
    case Slot::Kit: return "kit";
    case Slot::Token: return "chrome_enrollment_token";
    case Slot::ID: return "client.id";
    case Slot::Name: return "client.name";
    case Slot::Color: return "client.color";
    case Slot::MinVersion: return "kit.min_version";
    case Slot::Root: return "the document";
    case Slot::Ignored: break;
  }
  return "a member";
}

// One scalar event of the reader.
struct Scalar {
  enum Kind { Null, Bool, Int, Uint, Float, String };
  Kind kind = Null;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string_view text;  // the number as written, or the string

  static Scalar Of(Kind k) {
    Scalar s;
    s.kind = k;
    return s;
  }
};

class Decoder {
 public:
  Decoder(const std::vector<std::optional<std::string>>* foreign,
          const std::vector<std::optional<std::string>>* huge)
      : foreign_(foreign), huge_(huge) {}

  // The events of nlohmann's SAX interface.
  bool null() { return scalar(Scalar::Of(Scalar::Null)); }
  bool boolean(bool) { return scalar(Scalar::Of(Scalar::Bool)); }
  bool number_integer(json::number_integer_t v) {
    if (const std::optional<std::string>& huge = nextNumber()) return scalar(hugeNumber(*huge));
    Scalar s = Scalar::Of(Scalar::Int);
    s.i = v;
    return scalar(s);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (const std::optional<std::string>& huge = nextNumber()) return scalar(hugeNumber(*huge));
    Scalar s = Scalar::Of(Scalar::Uint);
    s.u = v;
    return scalar(s);
  }
  // Also integers too large for 64 bits.
  bool number_float(json::number_float_t, const json::string_t& text) {
    if (const std::optional<std::string>& huge = nextNumber()) return scalar(hugeNumber(*huge));
    Scalar s = Scalar::Of(Scalar::Float);
    s.text = text;
    return scalar(s);
  }
  bool string(json::string_t& value) {
    const std::optional<std::string>& raw = nextString();
    Scalar s = Scalar::Of(Scalar::String);
    s.text = raw ? std::string_view(*raw) : std::string_view(value);
    return scalar(s);
  }
  bool binary(json::binary_t&) { return scalar(Scalar::Of(Scalar::Bool)); }  // never sent for JSON text
  bool start_object(std::size_t) { return startContainer(true); }
  bool start_array(std::size_t) { return startContainer(false); }
  bool end_object() { return endContainer(); }
  bool end_array() { return endContainer(); }
  bool key(json::string_t& name) {
    nextString();
    switch (frames_.back()) {
      case Frame::Top: pending_ = lookup(kTopMembers, name); break;
      case Frame::Client: pending_ = lookup(kClientMembers, name); break;
      case Frame::Kit: pending_ = lookup(kKitMembers, name); break;
      default: pending_ = Slot::Ignored; break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    syntaxError_ = withoutLibraryTag(e.what());
    numberOverflow_ = e.id == kNumberOverflow;
    return false;
  }

  /// Whether the reading stopped at a number beyond the range of a double.
  bool numberOverflow() const { return numberOverflow_; }

  /// The first problem: a syntax error, else the first value of a wrong type.
  std::optional<std::string> error() const {
    if (syntaxError_) return syntaxError_;
    return typeError_;
  }
  Document& document() { return doc_; }

 private:
  // "[json.exception.parse_error.101] parse error at ..." without the tag.
  static std::string withoutLibraryTag(std::string_view what) {
    if (!what.empty() && what[0] == '[') {
      const std::size_t end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  // The next number token as written when it lies beyond a double.
  const std::optional<std::string>& nextNumber() {
    static const std::optional<std::string> kNone;
    const std::size_t n = numbers_++;
    if (huge_ == nullptr || n >= huge_->size()) return kNone;
    return (*huge_)[n];
  }

  static Scalar hugeNumber(std::string_view text) {
    Scalar s = Scalar::Of(Scalar::Float);
    s.text = text;
    return s;
  }

  const std::optional<std::string>& nextString() {
    static const std::optional<std::string> kNone;
    const std::size_t n = strings_++;
    if (foreign_ == nullptr || n >= foreign_->size()) return kNone;
    return (*foreign_)[n];
  }

  Slot target() const {
    if (frames_.empty()) return Slot::Root;
    switch (frames_.back()) {
      case Frame::Domains: return Slot::DomainEntry;
      case Frame::Skip: return Slot::Ignored;
      default: return pending_;
    }
  }

  static std::string describe(const Scalar& v) {
    switch (v.kind) {
      case Scalar::Null: return "null";
      case Scalar::Bool: return "a boolean";
      case Scalar::Int: return fmt::format("the number {}", v.i);
      case Scalar::Uint: return fmt::format("the number {}", v.u);
      case Scalar::Float: return fmt::format("the number {}", v.text);
      case Scalar::String: return "a string";
    }
    return "a value";
  }

  void wrongType(Slot slot, std::string_view got) {
    if (typeError_) return;
    std::string_view want;
    switch (slot) {
      case Slot::V: case Slot::ID: want = "an integer"; break;
      case Slot::Root: case Slot::Client: case Slot::Kit: want = "an object"; break;
      case Slot::Domains: want = "an array of strings"; break;
      default: want = "a string"; break;
    }
    typeError_ = fmt::format("{} must be {}, not {}", slotName(slot), want, got);
  }

  void setInt(std::optional<std::int64_t>& field, Slot slot, const Scalar& v) {
    switch (v.kind) {
      case Scalar::Null: field.reset(); return;
      case Scalar::Int: field = v.i; return;
      case Scalar::Uint:
        if (v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          field = static_cast<std::int64_t>(v.u);
          return;
        }
        if (!typeError_)
          typeError_ = fmt::format("{} is the number {}, beyond the integer range", slotName(slot), v.u);
        return;
      case Scalar::Float:
        // A fraction, an exponent, or an integer too large for the reader.
        if (typeError_) return;
        if (v.text.find_first_of(".eE") == std::string_view::npos)
          typeError_ = fmt::format("{} is the number {}, beyond the integer range", slotName(slot), v.text);
        else
          typeError_ = fmt::format("{} must be an integer, not the number {}", slotName(slot), v.text);
        return;
      default: wrongType(slot, describe(v)); return;
    }
  }

  void setString(std::optional<std::string>& field, Slot slot, const Scalar& v) {
    if (v.kind == Scalar::Null) {
      field.reset();
    } else if (v.kind == Scalar::String) {
      field = std::string(v.text);
    } else {
      wrongType(slot, describe(v));
    }
  }

  bool scalar(const Scalar& v) {
    const Slot slot = target();
    switch (slot) {
      case Slot::Ignored: break;
      case Slot::Root:
        // A null document decodes to nothing at all; the rules then find
        // every member absent.
        if (v.kind != Scalar::Null) wrongType(slot, describe(v));
        break;
      case Slot::V: setInt(doc_.v, slot, v); break;
      case Slot::ID: setInt(doc_.client->id, slot, v); break;
      case Slot::Name: setString(doc_.client->name, slot, v); break;
      case Slot::Color: setString(doc_.client->color, slot, v); break;
      case Slot::Webmail: setString(doc_.webmail, slot, v); break;
      case Slot::Portal: setString(doc_.portal, slot, v); break;
      case Slot::Vault: setString(doc_.vault, slot, v); break;
      case Slot::DoH: setString(doc_.doh, slot, v); break;
      case Slot::Token: setString(doc_.chromeEnrollmentToken, slot, v); break;
      case Slot::MinVersion: setString(doc_.kit->minVersion, slot, v); break;
      case Slot::Client:
        if (v.kind == Scalar::Null) doc_.client.reset();
        else wrongType(slot, describe(v));
        break;
      case Slot::Kit:
        if (v.kind == Scalar::Null) doc_.kit.reset();
        else wrongType(slot, describe(v));
        break;
      case Slot::Domains:
        if (v.kind == Scalar::Null) doc_.domains.reset();
        else wrongType(slot, describe(v));
        break;
      case Slot::DomainEntry:
        // A null entry stays an empty text, which the domain rule refuses.
        if (v.kind == Scalar::String) doc_.domains->emplace_back(v.text);
        else if (v.kind == Scalar::Null) doc_.domains->emplace_back();
        else wrongType(slot, describe(v));
        break;
    }
    return true;
  }

  bool startContainer(bool object) {
    if (frames_.size() >= kMaxNesting) {
      syntaxError_ = fmt::format("nesting deeper than {} levels", kMaxNesting);
      return false;
    }
    const Slot slot = target();
    Frame frame = Frame::Skip;
    if (object) {
      switch (slot) {
        case Slot::Root: frame = Frame::Top; break;
        case Slot::Client:
          if (!doc_.client) doc_.client.emplace();  // a repeated object adds to the first
          frame = Frame::Client;
          break;
        case Slot::Kit:
          if (!doc_.kit) doc_.kit.emplace();
          frame = Frame::Kit;
          break;
        case Slot::Ignored: break;
        default: wrongType(slot, "an object"); break;
      }
    } else {
      switch (slot) {
        case Slot::Domains:
          doc_.domains.emplace();  // a repeated array replaces the first
          frame = Frame::Domains;
          break;
        case Slot::Ignored: break;
        default: wrongType(slot, "an array"); break;
      }
    }
    frames_.push_back(frame);
    pending_ = Slot::Ignored;
    return true;
  }

  bool endContainer() {
    frames_.pop_back();
    return true;
  }

  const std::vector<std::optional<std::string>>* foreign_;
  const std::vector<std::optional<std::string>>* huge_;
  std::size_t strings_ = 0;
  std::size_t numbers_ = 0;
  std::vector<Frame> frames_;
  Slot pending_ = Slot::Ignored;
  Document doc_;
  std::optional<std::string> syntaxError_;
  std::optional<std::string> typeError_;
  bool numberOverflow_ = false;
};

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The reader's message, kept short enough for a log line: it quotes what it
// read last, and a number is quoted as sent, either of which can be most of
// the document.
base::Error invalidJSON(std::string_view why) {
  if (why.size() > kMaxReaderMessage) {
    std::size_t cut = kMaxReaderMessage;
    while (cut > 0 && (static_cast<unsigned char>(why[cut]) & 0xC0) == 0x80) --cut;
    return base::Error{fmt::format("config: not valid JSON: {}...", why.substr(0, cut))};
  }
  return base::Error{fmt::format("config: not valid JSON: {}", why)};
}

}  // namespace

base::Result<Document> readDocument(std::string_view text) {
  // The reader would skip a byte-order mark of its own; a second one is not
  // white space and not JSON.
  if (text.starts_with("\xEF\xBB\xBF"))
    return base::Fail(invalidJSON("unexpected byte-order mark at the start of the value"));

  std::string replaced;
  std::vector<std::optional<std::string>> foreign;
  const bool clean = base::ValidUTF8(text);
  if (!clean) {
    replaced = replaceForeignBytes(text);
    foreign = stringsWithForeignBytes(text);
    text = replaced;
  }

  // One reading of the text; a reading that met a number beyond a double is
  // repeated once on the copy without such numbers.
  std::string withoutHuge;
  std::vector<std::optional<std::string>> huge;
  for (int attempt = 0;; ++attempt) {
    Decoder decoder(clean ? nullptr : &foreign, huge.empty() ? nullptr : &huge);
    std::size_t consumed = 0;
    try {
      json::sax_parse(CountingIterator(text.data(), &consumed),
                      CountingIterator(text.data() + text.size(), &consumed), &decoder,
                      json::input_format_t::json, /*strict=*/false);
    } catch (const std::exception& e) {
      return base::Fail(invalidJSON(e.what()));
    }
    if (decoder.numberOverflow() && attempt == 0) {
      huge = numbersBeyondDouble(text, &withoutHuge);
      text = withoutHuge;
      continue;
    }
    if (std::optional<std::string> error = decoder.error()) return base::Fail(invalidJSON(*error));

    for (std::size_t i = consumed; i < text.size(); ++i)
      if (!isJSONSpace(text[i])) return base::Fail("config: unexpected data after the JSON object");
    return std::move(decoder.document());
  }
}

}  // namespace config
