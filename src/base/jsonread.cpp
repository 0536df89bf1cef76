#include "base/jsonread.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"

namespace base::jsonread {
namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// Strings with bytes that are not UTF-8.
//
// The JSON reader refuses such bytes. So it gets a copy in which each such
// byte is U+FFFD and, where the caller keeps them, the strings that held one
// are decoded again from the original bytes. String tokens (member names
// included) are numbered in the order they appear; the reader reports them
// in that same order.

bool isHex4(std::string_view s) {
  if (s.size() < 4) return false;
  for (char c : s.substr(0, 4))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The value of four hexadecimal digits (isHex4).
char32_t hex4(std::string_view s) {
  unsigned v = 0;
  std::from_chars(s.data(), s.data() + 4, v, 16);
  return v;
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Whether text starts with the escape of a high surrogate followed by the
// escape of a low one.
bool surrogatePairAt(std::string_view text) {
  return text.size() >= 12 && text[1] == 'u' && isHex4(text.substr(2)) && isHighSurrogate(hex4(text.substr(2))) &&
         text.substr(6, 2) == "\\u" && isHex4(text.substr(8)) && isLowSurrogate(hex4(text.substr(8)));
}

// Decodes the body of a JSON string token, passing every byte that is not
// part of an escape through unchanged. Malformed escapes are kept as they
// stand: the reader has refused those documents already.
std::string unescapeKeepingBytes(std::string_view body) {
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
        if (!isHex4(body.substr(i + 1))) {
          out.push_back('\\');
          out.push_back('u');
          break;
        }
        char32_t cp = hex4(body.substr(i + 1));
        if (surrogatePairAt(body.substr(i - 1))) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(body.substr(i + 7)) - 0xDC00);
          i += 6;
        }
        i += 4;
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

// Inside strings, each escaped surrogate without its partner replaced with
// the escape of U+FFFD, which has the same length.
std::string replaceLoneSurrogates(std::string_view text) {
  std::string out(text);
  bool inString = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string_view rest = std::string_view(out).substr(i);
    if (!inString) {
      inString = out[i] == '"';
    } else if (out[i] == '"') {
      inString = false;
    } else if (out[i] == '\\') {
      if (surrogatePairAt(rest)) {
        i += 11;
      } else if (rest.size() >= 6 && rest[1] == 'u' && isHex4(rest.substr(2)) &&
                 (isHighSurrogate(hex4(rest.substr(2))) || isLowSurrogate(hex4(rest.substr(2))))) {
        out.replace(i + 2, 4, "fffd");
        i += 5;
      } else {
        ++i;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Numbers beyond the range of a double.
//
// The reader refuses such a number wherever it stands, also in a member that
// is to be ignored. So when it refuses one, the text is read again from a
// copy in which each such number is a zero padded with blanks to the same
// length, and the decoder, which counts the number tokens, takes the number
// as written wherever the value is used.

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
// Member names.

constexpr std::string_view kKelvin = "\xE2\x84\xAA";  // U+212A, folds to k
constexpr std::string_view kLongS = "\xC5\xBF";       // U+017F, folds to s

// Whether a member name as sent matches a table name (ASCII, small letters).
bool sameName(std::string_view key, std::string_view name, bool foldKelvinAndLongS) {
  std::size_t j = 0;
  while (!key.empty()) {
    char c = key[0];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      key.remove_prefix(1);
    } else if (static_cast<unsigned char>(c) < 0x80) {
      key.remove_prefix(1);
    } else if (foldKelvinAndLongS && key.starts_with(kKelvin)) {
      c = 'k';
      key.remove_prefix(kKelvin.size());
    } else if (foldKelvinAndLongS && key.starts_with(kLongS)) {
      c = 's';
      key.remove_prefix(kLongS.size());
    } else {
      return false;  // no other character folds into ASCII
    }
    if (j >= name.size() || name[j] != c) return false;
    ++j;
  }
  return j == name.size();
}

// ---------------------------------------------------------------------------
// The decoder: receives the reader's events and fills the record.

// The reader's error number for a number beyond the range of a double.
constexpr int kNumberOverflow = 406;

// One scalar event of the reader.
struct Scalar {
  enum Kind { Null, Bool, Int, Uint, Float, String };
  Kind kind = Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string_view text = {};  // the number as written, or the string
};

// An open container.
struct Frame {
  enum Type { Object, List, Texts, Skip };
  Type type;
  void* target;  // Object: the struct; List: its std::vector<std::string>; Texts: its std::map
  std::span<const Member> members;   // Object
  const Member* owner;               // the member it is the value of; nullptr for the document
};

class Decoder {
 public:
  Decoder(void* record, std::span<const Member> members, const Options& options,
          const std::vector<std::optional<std::string>>* foreign,
          const std::vector<std::optional<std::string>>* huge)
      : record_(record), members_(members), options_(options), foreign_(foreign), huge_(huge) {}

  // The events of nlohmann's SAX interface.
  bool null() { return scalar({}); }
  bool boolean(bool v) { return scalar({.kind = Scalar::Bool, .b = v}); }
  bool number_integer(json::number_integer_t v) {
    if (const std::optional<std::string>& huge = nextNumber()) return scalar({.kind = Scalar::Float, .text = *huge});
    return scalar({.kind = Scalar::Int, .i = v});
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (const std::optional<std::string>& huge = nextNumber()) return scalar({.kind = Scalar::Float, .text = *huge});
    return scalar({.kind = Scalar::Uint, .u = v});
  }
  // Also integers too large for 64 bits.
  bool number_float(json::number_float_t, const json::string_t& text) {
    if (const std::optional<std::string>& huge = nextNumber()) return scalar({.kind = Scalar::Float, .text = *huge});
    return scalar({.kind = Scalar::Float, .text = text});
  }
  bool string(json::string_t& value) {
    const std::optional<std::string>& raw = nextString();
    return scalar({.kind = Scalar::String, .text = raw ? std::string_view(*raw) : std::string_view(value)});
  }
  bool binary(json::binary_t&) { return scalar({.kind = Scalar::Bool}); }  // never sent for JSON text
  bool start_object(std::size_t) { return startContainer(true); }
  bool start_array(std::size_t) { return startContainer(false); }
  bool end_object() { return endContainer(); }
  bool end_array() { return endContainer(); }
  bool key(json::string_t& name) {
    const std::optional<std::string>& raw = nextString();
    pending_ = nullptr;
    if (frames_.back().type == Frame::Texts) textName_ = raw ? *raw : name;
    if (frames_.back().type != Frame::Object) return true;
    for (const Member& m : frames_.back().members) {
      if (sameName(name, m.name, options_.foldKelvinAndLongS)) {
        pending_ = &m;
        break;
      }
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
  std::optional<Failure> failure() {
    if (syntaxError_) return Failure{.syntax = std::move(*syntaxError_)};
    if (typeError_) return Failure{.type = std::move(typeError_)};
    return std::nullopt;
  }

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

  const std::optional<std::string>& nextString() {
    static const std::optional<std::string> kNone;
    const std::size_t n = strings_++;
    if (foreign_ == nullptr || n >= foreign_->size()) return kNone;
    return (*foreign_)[n];
  }

  // Where the next value goes: the document itself (no container open yet),
  // a member of the table, an entry of a list, or nowhere.
  struct Target {
    enum Type { Document, Member, Entry, Text, Ignored } type;
    const jsonread::Member* member = nullptr;
  };

  Target target() const {
    if (frames_.empty()) return {Target::Document};
    switch (frames_.back().type) {
      case Frame::List: return {Target::Entry};
      case Frame::Texts: return {Target::Text};
      case Frame::Skip: return {Target::Ignored};
      case Frame::Object: break;
    }
    if (pending_ == nullptr) return {Target::Ignored};
    return {Target::Member, pending_};
  }

  void* fieldOf(const Member& m) const { return m.field(frames_.back().target); }

  // The path of the member a value goes to, for messages: "client.id".
  std::string path(const Member* member) const {
    std::string out;
    auto add = [&](const Member* m) {
      if (m == nullptr) return;
      if (!out.empty()) out.push_back('.');
      out.append(m->name);
    };
    for (const Frame& f : frames_) add(f.owner);
    add(member);
    return out;
  }

  void wrongType(const Target& t, Got got, std::string number = {}, bool outOfRange = false) {
    if (typeError_) return;
    TypeError e;
    e.member = path(t.member);
    const bool entry = t.type == Target::Entry || t.type == Target::Text;
    e.entry = entry;
    e.want = t.type == Target::Member ? t.member->kind : entry ? Kind::String : Kind::Object;
    e.got = got;
    e.number = std::move(number);
    e.outOfRange = outOfRange;
    typeError_ = std::move(e);
  }

  void wrongType(const Target& t, const Scalar& v) {
    switch (v.kind) {
      case Scalar::Null: return;  // every field takes null
      case Scalar::Bool: return wrongType(t, Got::Bool);
      case Scalar::Int: return wrongType(t, Got::Number, fmt::format("{}", v.i));
      case Scalar::Uint: return wrongType(t, Got::Number, fmt::format("{}", v.u));
      case Scalar::Float: return wrongType(t, Got::Number, std::string(v.text));
      case Scalar::String: return wrongType(t, Got::String);
    }
  }

  // An integer field: a JSON integer within 64 bits.
  template <class Field>
  void setInteger(Field& field, const Target& t, const Scalar& v) {
    switch (v.kind) {
      case Scalar::Int: field = v.i; return;
      case Scalar::Uint:
        if (v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          field = static_cast<std::int64_t>(v.u);
          return;
        }
        return wrongType(t, Got::Number, fmt::format("{}", v.u), true);
      case Scalar::Float:
        // A fraction, an exponent, or an integer too large for the reader.
        return wrongType(t, Got::Number, std::string(v.text), v.text.find_first_of(".eE") == std::string_view::npos);
      default: return wrongType(t, v);
    }
  }

  void setMember(const Target& t, const Scalar& v) {
    void* field = fieldOf(*t.member);
    const bool null = v.kind == Scalar::Null;
    switch (t.member->kind) {
      case Kind::String:
      case Kind::OptionalString:
        if (v.kind == Scalar::String) {
          if (t.member->kind == Kind::String) *static_cast<std::string*>(field) = v.text;
          else *static_cast<std::optional<std::string>*>(field) = std::string(v.text);
        } else if (null && t.member->kind == Kind::OptionalString) {
          static_cast<std::optional<std::string>*>(field)->reset();
        } else {
          wrongType(t, v);
        }
        return;
      case Kind::Integer:
        if (!null) setInteger(*static_cast<std::int64_t*>(field), t, v);
        return;
      case Kind::OptionalInteger:
        if (null) static_cast<std::optional<std::int64_t>*>(field)->reset();
        else setInteger(*static_cast<std::optional<std::int64_t>*>(field), t, v);
        return;
      case Kind::Bool:
        if (v.kind == Scalar::Bool) *static_cast<bool*>(field) = v.b;
        else wrongType(t, v);
        return;
      case Kind::Strings:
        if (null) static_cast<std::vector<std::string>*>(field)->clear();
        else wrongType(t, v);
        return;
      case Kind::OptionalStrings:
        if (null) static_cast<std::optional<std::vector<std::string>>*>(field)->reset();
        else wrongType(t, v);
        return;
      case Kind::Texts:
        if (null) static_cast<std::map<std::string, std::string>*>(field)->clear();
        else wrongType(t, v);
        return;
      case Kind::Object:
      case Kind::OptionalObject:
        if (null) t.member->object(field, false);
        else wrongType(t, v);
        return;
    }
  }

  bool scalar(const Scalar& v) {
    const Target t = target();
    switch (t.type) {
      case Target::Ignored: break;
      case Target::Document:
        // A null document decodes to nothing at all.
        wrongType(t, v);
        break;
      case Target::Entry: {
        auto& list = *static_cast<std::vector<std::string>*>(frames_.back().target);
        if (v.kind == Scalar::String) list.emplace_back(v.text);
        else if (v.kind == Scalar::Null) list.emplace_back();
        else wrongType(t, v);
        break;
      }
      case Target::Text: {
        auto& texts = *static_cast<std::map<std::string, std::string>*>(frames_.back().target);
        if (v.kind == Scalar::String) texts[textName_] = v.text;
        else if (v.kind == Scalar::Null) texts.erase(textName_);
        else wrongType(t, v);
        break;
      }
      case Target::Member: setMember(t, v); break;
    }
    return true;
  }

  // The frame a container opens as the value of t.
  Frame open(const Target& t, bool object) {
    const Frame skip{Frame::Skip, nullptr, {}, t.member};
    switch (t.type) {
      case Target::Ignored:
      case Target::Entry:
      case Target::Text: break;
      case Target::Document:
        if (object) return {Frame::Object, record_, members_, nullptr};
        break;
      case Target::Member: {
        void* field = fieldOf(*t.member);
        switch (t.member->kind) {
          case Kind::Object:
          case Kind::OptionalObject:
            if (object) return {Frame::Object, t.member->object(field, true), t.member->members, t.member};
            break;
          case Kind::Strings:
            if (object) break;
            static_cast<std::vector<std::string>*>(field)->clear();  // a repeated array replaces the first
            return {Frame::List, field, {}, t.member};
          case Kind::OptionalStrings:
            if (object) break;
            return {Frame::List, &static_cast<std::optional<std::vector<std::string>>*>(field)->emplace(), {}, t.member};
          case Kind::Texts:
            if (!object) break;
            return {Frame::Texts, field, {}, t.member};
          default: break;
        }
        break;
      }
    }
    if (t.type != Target::Ignored) wrongType(t, object ? Got::Object : Got::Array);
    return skip;
  }

  bool startContainer(bool object) {
    if (options_.maxNesting != 0 && frames_.size() >= options_.maxNesting) {
      syntaxError_ = fmt::format("nesting deeper than {} levels", options_.maxNesting);
      return false;
    }
    const Frame frame = open(target(), object);
    frames_.push_back(frame);
    pending_ = nullptr;
    return true;
  }

  bool endContainer() {
    frames_.pop_back();
    return true;
  }

  void* record_;
  std::span<const Member> members_;
  const Options& options_;
  const std::vector<std::optional<std::string>>* foreign_;
  const std::vector<std::optional<std::string>>* huge_;
  std::size_t strings_ = 0;
  std::size_t numbers_ = 0;
  std::vector<Frame> frames_;
  const Member* pending_ = nullptr;
  std::string textName_;  // the name of the next value of an object of texts
  std::optional<std::string> syntaxError_;
  std::optional<TypeError> typeError_;
  bool numberOverflow_ = false;
};

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool NestedDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::expected<void, Failure> ReadInto(std::string_view text, void* record, std::span<const Member> members,
                                      const Options& options, const std::function<void()>& restart) {
  std::string withoutSurrogates;
  if (options.loneSurrogates) {
    withoutSurrogates = replaceLoneSurrogates(text);
    text = withoutSurrogates;
  }
  std::string replaced;
  std::vector<std::optional<std::string>> foreign;
  const bool clean = options.foreignBytes == ForeignBytes::Refuse || base::ValidUTF8(text);
  if (!clean) {
    replaced = replaceForeignBytes(text);
    if (options.foreignBytes == ForeignBytes::Keep) foreign = stringsWithForeignBytes(text);
    text = replaced;
  }

  // One reading of the text; a reading that met a number beyond a double is
  // repeated once on the copy without such numbers.
  std::string withoutHuge;
  std::vector<std::optional<std::string>> huge;
  for (int attempt = 0;; ++attempt) {
    Decoder decoder(record, members, options, foreign.empty() ? nullptr : &foreign, huge.empty() ? nullptr : &huge);
    std::size_t consumed = 0;
    try {
      json::sax_parse(CountingIterator(text.data(), &consumed),
                      CountingIterator(text.data() + text.size(), &consumed), &decoder,
                      json::input_format_t::json, /*strict=*/!options.stopAfterValue);
    } catch (const std::exception& e) {
      return std::unexpected(Failure{.syntax = e.what()});
    }
    if (decoder.numberOverflow() && attempt == 0) {
      huge = numbersBeyondDouble(text, &withoutHuge);
      text = withoutHuge;
      restart();
      continue;
    }
    if (std::optional<Failure> failure = decoder.failure()) return std::unexpected(std::move(*failure));

    if (options.stopAfterValue) {
      for (std::size_t i = consumed; i < text.size(); ++i)
        if (!isJSONSpace(text[i])) return std::unexpected(Failure{.dataAfterValue = true});
    }
    return {};
  }
}

}  // namespace base::jsonread
