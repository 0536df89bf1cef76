// Reading the kit's JSON records: one JSON value decoded into a struct
// through a table of its members. The configuration document, the state
// record and the update manifest are all read this way, by the same rules:
//
// - member names match the table's names without regard to ASCII letter
//   case (and, as Go's encoding/json matches them, the Kelvin sign and the
//   long s match k and s); members the table does not list are ignored,
//   whatever they hold;
// - the last of two members of the same name wins; an object read twice
//   adds to what the first gave, a list read twice is replaced;
// - null leaves a plain field as it is and empties an optional field or a
//   list; a null entry of a list is an empty text;
// - a value of a type the field does not take is an error, but reading goes
//   on, so that a syntax error further on is reported in its place;
// - a number beyond the range of a double is read like any other number
//   (the JSON reader refuses it wherever it stands, also where it is to be
//   ignored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace base::jsonread {

/// What a field holds. The rules for null and for each JSON type follow
/// from it.
enum class Kind : std::uint8_t {
  String,           ///< std::string
  OptionalString,   ///< std::optional<std::string>
  Integer,          ///< std::int64_t: a JSON integer within 64 bits
  OptionalInteger,  ///< std::optional<std::int64_t>
  Bool,             ///< bool
  Strings,          ///< std::vector<std::string>: an array of texts
  OptionalStrings,  ///< std::optional<std::vector<std::string>>
  Texts,            ///< std::map<std::string, std::string>: an object of texts by name
  Object,           ///< a struct read through its own members
  OptionalObject,   ///< std::optional of such a struct
};

/// One member of a record's table; made by Field.
struct Member {
  std::string_view name;  ///< ASCII, in small letters
  Kind kind;
  void* (*field)(void* record);
  /// Objects: the struct to read into, made when absent (present), or
  /// nullptr after null emptied an optional one (not present).
  void* (*object)(void* field, bool present);
  std::span<const Member> members;  ///< Objects: the struct's own table
};

/// What a value was, for a message about it.
enum class Got : std::uint8_t { Bool, Number, String, Object, Array };

/// A value of a type that its field does not take (or an integer beyond
/// 64 bits).
struct TypeError {
  std::string member;  ///< the member's path, such as "client.id"; empty for the document itself
  bool entry = false;  ///< an entry of the list that member names
  Kind want = Kind::Object;  ///< what the field holds (Kind::String for an entry)
  Got got = Got::Object;
  std::string number;  ///< Got::Number: the number, as sent when it is not a 64-bit integer
  bool outOfRange = false;  ///< an integer field got an integer beyond 64 bits
};

/// Why a text did not decode; exactly one part is set, the first of them
/// that applies.
struct Failure {
  std::string syntax = {};             ///< the JSON reader's own message: the text is not JSON
  std::optional<TypeError> type = {};  ///< the first value of a wrong type
  bool dataAfterValue = false;         ///< Options::stopAfterValue: more than white space after the value
};

/// How bytes that are not UTF-8 are read.
enum class ForeignBytes : std::uint8_t {
  Refuse,   ///< the text is not JSON
  Replace,  ///< each such byte reads as U+FFFD
  Keep,     ///< as U+FFFD, but a string holding one keeps its bytes as sent
};

/// Where the three records differ in what they accept.
struct Options {
  ForeignBytes foreignBytes = ForeignBytes::Refuse;
  /// An escaped UTF-16 surrogate without its partner reads as U+FFFD
  /// instead of being refused.
  bool loneSurrogates = false;
  /// Reading stops after the first value, and anything but white space
  /// after it is Failure::dataAfterValue, for the caller to word; otherwise
  /// it is a syntax error of the JSON reader.
  bool stopAfterValue = false;
  /// Containers nested deeper than this are a syntax error; 0: no limit.
  std::size_t maxNesting = 0;
  /// Member names also match the Kelvin sign and the long s as k and s.
  bool foldKelvinAndLongS = true;
};

/// The untyped form of Read (below), for a record known only by its
/// address. A text is read a second time when the JSON reader stopped at a
/// number beyond a double; restart puts the record back as it was before
/// the first reading.
[[nodiscard]] std::expected<void, Failure> ReadInto(std::string_view text, void* record,
                                                    std::span<const Member> members, const Options& options,
                                                    const std::function<void()>& restart);

/// Decodes the first JSON value of text into record through its table
/// (members made with Field for the fields of Record). Fields the text does
/// not name keep their values; after a failure the record holds what was
/// read before it.
template <class Record, std::size_t N>
[[nodiscard]] std::expected<void, Failure> Read(std::string_view text, Record& record, const Member (&members)[N],
                                                const Options& options = {}) {
  const Record start = record;
  return ReadInto(text, &record, members, options, [&] { record = start; });
}

/// Whether the JSON text nests arrays and objects more than `limit` levels
/// deep. Brackets inside strings and inside // and /* */ comments do not
/// count. For a reader that builds the whole document, whose copies,
/// comparisons and printing go down the levels recursively: a file nested
/// a million levels deep would overflow the stack there.
bool NestedDeeperThan(std::string_view text, std::size_t limit);

namespace detail {

template <class>
struct FieldOf;
template <class R, class F>
struct FieldOf<F R::*> {
  using Record = R;
  using Type = F;
};

template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using Value = T;
};

template <class F>
constexpr Kind plainKind() {
  if constexpr (std::is_same_v<F, std::string>) return Kind::String;
  else if constexpr (std::is_same_v<F, std::optional<std::string>>) return Kind::OptionalString;
  else if constexpr (std::is_same_v<F, std::int64_t>) return Kind::Integer;
  else if constexpr (std::is_same_v<F, std::optional<std::int64_t>>) return Kind::OptionalInteger;
  else if constexpr (std::is_same_v<F, bool>) return Kind::Bool;
  else if constexpr (std::is_same_v<F, std::vector<std::string>>) return Kind::Strings;
  else if constexpr (std::is_same_v<F, std::optional<std::vector<std::string>>>) return Kind::OptionalStrings;
  else if constexpr (std::is_same_v<F, std::map<std::string, std::string>>) return Kind::Texts;
  else static_assert(!sizeof(F), "a field of a kind the reader does not know");
}

template <auto M>
void* fieldAt(void* record) {
  using Of = FieldOf<decltype(M)>;
  return &(static_cast<typename Of::Record*>(record)->*M);
}

template <class F>
void* openObject(void* field, bool present) {
  F& f = *static_cast<F*>(field);
  if constexpr (Optional<F>::value) {
    if (!present) {
      f.reset();
      return nullptr;
    }
    if (!f) f.emplace();
    return &*f;
  } else {
    return present ? &f : nullptr;
  }
}

}  // namespace detail

/// A member for a text, an integer, a flag, a list of texts (plain or
/// optional) or an object of texts: Field<&Record::field>("name").
template <auto M>
constexpr Member Field(std::string_view name) {
  using F = typename detail::FieldOf<decltype(M)>::Type;
  return Member{name, detail::plainKind<F>(), &detail::fieldAt<M>, nullptr, {}};
}

/// A member for a struct (plain or optional) read through its own table.
template <auto M, std::size_t N>
constexpr Member Field(std::string_view name, const Member (&members)[N]) {
  using F = typename detail::FieldOf<decltype(M)>::Type;
  return Member{name, detail::Optional<F>::value ? Kind::OptionalObject : Kind::Object, &detail::fieldAt<M>,
                &detail::openObject<F>, members};
}

}  // namespace base::jsonread
