// The record reader on a record with a field of every kind: the rules for
// null, repeats and types, the errors it reports and its options.
#include "base/jsonread.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace jsonread = base::jsonread;
using jsonread::Field;
using jsonread::Kind;

struct Inner {
  std::optional<std::string> text;
  bool ok = false;
  bool operator==(const Inner&) const = default;
};

struct Record {
  std::string s = "start";
  std::optional<std::string> os;
  std::int64_t i = -1;
  std::optional<std::int64_t> oi;
  bool ok = false;
  std::vector<std::string> list = {"start"};
  std::optional<std::vector<std::string>> olist;
  Inner inner;
  std::optional<Inner> oinner;
  bool operator==(const Record&) const = default;
};

constexpr jsonread::Member kInnerMembers[] = {Field<&Inner::text>("text"), Field<&Inner::ok>("ok")};
constexpr jsonread::Member kMembers[] = {
    Field<&Record::s>("s"),         Field<&Record::os>("os"),
    Field<&Record::i>("i"),         Field<&Record::oi>("oi"),
    Field<&Record::ok>("ok"),       Field<&Record::list>("list"),
    Field<&Record::olist>("olist"), Field<&Record::inner>("inner", kInnerMembers),
    Field<&Record::oinner>("oinner", kInnerMembers),
};

TEST(JSONReadTest, ValuesByKind) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(Record&)> change;
  } cases[] = {
      {"absent members keep their values", "{}", [](Record&) {}},
      {"null document", "null", [](Record&) {}},
      {"every kind",
       R"({"s": "a", "os": "b", "i": -9223372036854775808, "oi": 9223372036854775807, "ok": true,)"
       R"( "list": ["c", null], "olist": [], "inner": {"text": "d"}, "oinner": {"ok": true}})",
       [](Record& r) {
         r = {"a", "b", INT64_MIN, INT64_MAX, true, {"c", ""}, std::vector<std::string>{}, {"d", false},
              Inner{std::nullopt, true}};
       }},
      {"names in any letter case; the Kelvin sign and the long s fold",
       R"({"S": "a", "O\u212a": true, "o\u017f": "b", "INNER": {"Text": "c"}})",
       [](Record& r) { r.s = "a", r.ok = true, r.os = "b", r.inner.text = "c"; }},
      {"other look-alikes are unknown", R"({"\u0131": 1, "s ": "x", "\u0053\u0301": "y"})", [](Record&) {}},
      {"null leaves plain fields and empties optional ones and lists",
       R"({"s": "a", "s": null, "os": "b", "os": null, "i": 1, "i": null, "oi": 2, "oi": null, "ok": true,)"
       R"( "ok": null, "list": null, "olist": ["c"], "olist": null, "inner": {"ok": true}, "inner": null,)"
       R"( "oinner": {}, "oinner": null})",
       [](Record& r) { r.s = "a", r.i = 1, r.ok = true, r.list.clear(), r.inner.ok = true; }},
      {"the last of equal names wins; objects add up, lists are replaced",
       R"({"s": "a", "S": "b", "list": ["c", "d"], "list": ["e"], "oinner": {"text": "f"},)"
       R"( "oinner": {"ok": true}, "inner": {"ok": true}, "Inner": {"text": "g"}})",
       [](Record& r) { r.s = "b", r.list = {"e"}, r.oinner = Inner{"f", true}, r.inner = {"g", true}; }},
      {"unknown members of any shape, also inside known objects",
       R"({"x": {"s": "no", "list": [1]}, "inner": {"s": "no", "text": "a", "y": [[{}], null]}, "z": [true]})",
       [](Record& r) { r.inner.text = "a"; }},
      {"numbers beyond a double where they are ignored",
       R"({"s": "a", "x": 1e400, "list": ["b"], "inner": {"y": -1E+999, "text": "c"}, "z": [)" +
           std::string(400, '9') + "]}",
       [](Record& r) { r.s = "a", r.list = {"b"}, r.inner.text = "c"; }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Record got;
    const auto read = jsonread::Read(tc.text, got, kMembers);
    ASSERT_TRUE(read.has_value()) << read.error().syntax;
    Record want;
    tc.change(want);
    EXPECT_EQ(got, want);
  }
}

TEST(JSONReadTest, TypeErrors) {
  struct Case {
    std::string text;
    std::string member;
    bool entry;
    Kind want;
    jsonread::Got got;
    std::string number;
    bool outOfRange;
  } cases[] = {
      {R"({"i": "1"})", "i", false, Kind::Integer, jsonread::Got::String, "", false},
      {R"({"oi": 1.5})", "oi", false, Kind::OptionalInteger, jsonread::Got::Number, "1.5", false},
      {R"({"i": 1e400})", "i", false, Kind::Integer, jsonread::Got::Number, "1e400", false},
      {R"({"i": 9223372036854775808})", "i", false, Kind::Integer, jsonread::Got::Number, "9223372036854775808", true},
      {R"({"i": -9223372036854775809})", "i", false, Kind::Integer, jsonread::Got::Number, "-9223372036854775809",
       true},
      {R"({"i": 1)" + std::string(30, '0') + "}", "i", false, Kind::Integer, jsonread::Got::Number,
       "1" + std::string(30, '0'), true},
      {R"({"s": -7})", "s", false, Kind::String, jsonread::Got::Number, "-7", false},
      {R"({"ok": "yes", "s": 1})", "ok", false, Kind::Bool, jsonread::Got::String, "", false},
      {R"({"oinner": {"text": false}})", "oinner.text", false, Kind::OptionalString, jsonread::Got::Bool, "", false},
      {R"({"inner": []})", "inner", false, Kind::Object, jsonread::Got::Array, "", false},
      {R"({"olist": {}})", "olist", false, Kind::OptionalStrings, jsonread::Got::Object, "", false},
      {R"({"list": "a"})", "list", false, Kind::Strings, jsonread::Got::String, "", false},
      {R"({"list": ["a", ["b"]]})", "list", true, Kind::String, jsonread::Got::Array, "", false},
      {"[]", "", false, Kind::Object, jsonread::Got::Array, "", false},
      {"2e308", "", false, Kind::Object, jsonread::Got::Number, "2e308", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    Record r;
    const auto read = jsonread::Read(tc.text, r, kMembers);
    ASSERT_FALSE(read.has_value());
    ASSERT_TRUE(read.error().type.has_value()) << read.error().syntax;
    const jsonread::TypeError& e = *read.error().type;
    EXPECT_EQ(e.member, tc.member);
    EXPECT_EQ(e.entry, tc.entry);
    EXPECT_EQ(e.want, tc.want);
    EXPECT_EQ(e.got, tc.got);
    EXPECT_EQ(e.number, tc.number);
    EXPECT_EQ(e.outOfRange, tc.outOfRange);
  }

  // A syntax error further on is reported instead.
  Record r;
  const auto read = jsonread::Read(R"({"i": "1",})", r, kMembers);
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().type.has_value());
  EXPECT_NE(read.error().syntax.find("parse error"), std::string::npos) << read.error().syntax;
  EXPECT_EQ(read.error().syntax.find("[json.exception"), std::string::npos) << read.error().syntax;
}

TEST(JSONReadTest, Options) {
  using jsonread::ForeignBytes;
  enum Outcome { Ok, Syntax, DataAfterValue };
  struct Case {
    std::string name;
    std::string text;
    jsonread::Options options;
    Outcome want;
    std::string s = "start";  // Ok: the text field afterwards
  } cases[] = {
      {"bytes not UTF-8 refused", "{\"s\": \"a\xff\"}", {}, Syntax},
      {"bytes not UTF-8 replaced", "{\"s\": \"a\xff\"}", {.foreignBytes = ForeignBytes::Replace}, Ok, "a\uFFFD"},
      {"bytes not UTF-8 kept", "{\"s\": \"a\xff\\n\\u00e9\"}", {.foreignBytes = ForeignBytes::Keep}, Ok,
       "a\xff\n\u00e9"},
      {"kept, with others in member names and unknown members",
       "{\"\xc0\": \"\xc0\", \"s\": \"\xfe\", \"x\": [\"\xe9\"]}", {.foreignBytes = ForeignBytes::Keep}, Ok, "\xfe"},
      {"kept, outside strings", "{\"s\": \"a\"\xff}", {.foreignBytes = ForeignBytes::Keep}, Syntax},
      {"lone surrogate refused", R"({"s": "\ud800x"})", {}, Syntax},
      {"lone surrogates read as U+FFFD", R"({"s": "\udc00\ud800x\ud83d\ude00\\ud800"})", {.loneSurrogates = true},
       Ok, "\uFFFD\uFFFDx\U0001F600\\ud800"},
      {"data after the value refused", "{} x", {}, Syntax},
      {"data after the value left to the caller", "{\"s\": \"a\"} x", {.stopAfterValue = true}, DataAfterValue},
      {"white space after the value", "{\"s\": \"a\"} \t\r\n", {.stopAfterValue = true}, Ok, "a"},
      {"a number beyond a double after the value", "{} 1e400", {.stopAfterValue = true}, DataAfterValue},
      {"nesting at the limit", R"({"x": [[{}]], "s": "a"})", {.maxNesting = 4}, Ok, "a"},
      {"nesting beyond the limit", R"({"x": [[[{}]]], "s": "a"})", {.maxNesting = 4}, Syntax},
      {"deep nesting without a limit", "{\"x\": " + std::string(20000, '[') + std::string(20000, ']') + "}", {}, Ok},
      {"long s folds", R"({"\u017f": "a"})", {}, Ok, "a"},
      {"long s without folding", R"({"\u017f": "a"})", {.foldKelvinAndLongS = false}, Ok},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Record r;
    const auto read = jsonread::Read(tc.text, r, kMembers, tc.options);
    switch (tc.want) {
      case Ok:
        ASSERT_TRUE(read.has_value()) << read.error().syntax;
        EXPECT_EQ(r.s, tc.s);
        break;
      case Syntax:
        ASSERT_FALSE(read.has_value());
        EXPECT_FALSE(read.error().syntax.empty());
        break;
      case DataAfterValue:
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().dataAfterValue);
        EXPECT_TRUE(read.error().syntax.empty());
        break;
    }
  }
}

// The depth check that comes before a reader that builds the whole
// document: only brackets of the JSON itself count.
TEST(JsonReadTest, NestedDeeperThan) {
  const std::string million = std::string(1000000, '[') + std::string(1000000, ']');
  struct Case {
    std::string name;
    std::string text;
    std::size_t limit;
    bool deeper;
  } cases[] = {
      {"flat", R"({"a": 1})", 1, false},
      {"exactly the limit", R"({"a": [{"b": []}]})", 4, false},
      {"one level more", R"({"a": [{"b": [[]]}]})", 4, true},
      {"siblings do not add up", R"([[], [], {}, [[]]])", 3, false},
      {"brackets in strings do not count", R"({"a": "[[[[{{{{", "b\"[[[": 1})", 1, false},
      {"nor in comments", "// [[[[\n{\"a\": /* {{{{ */ 1}", 1, false},
      {"a million levels", million, 200, true},
      {"unclosed: what is opened counts", "[[[", 2, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(jsonread::NestedDeeperThan(tc.text, tc.limit), tc.deeper);
  }
}

}  // namespace
