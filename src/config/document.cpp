#include "config/document.h"

#include <fmt/format.h>

#include <utility>

#include "base/jsonread.h"

namespace config {
namespace {

namespace jsonread = base::jsonread;
using jsonread::Field;

constexpr std::size_t kMaxReaderMessage = 300;

constexpr jsonread::Member kClientMembers[] = {
    Field<&ClientMembers::id>("id"),
    Field<&ClientMembers::name>("name"),
    Field<&ClientMembers::color>("color"),
};
constexpr jsonread::Member kKitMembers[] = {Field<&KitMembers::minVersion>("min_version")};
constexpr jsonread::Member kMembers[] = {
    Field<&Document::v>("v"),
    Field<&Document::client>("client", kClientMembers),
    Field<&Document::domains>("domains"),
    Field<&Document::webmail>("webmail"),
    Field<&Document::portal>("portal"),
    Field<&Document::vault>("vault"),
    Field<&Document::doh>("doh"),
    Field<&Document::kit>("kit", kKitMembers),
    Field<&Document::chromeEnrollmentToken>("chrome_enrollment_token"),
};

// Strings keep bytes that are not UTF-8 (the rules check them, and a domain
// is quoted in its error as sent); the document ends at the end of its value.
constexpr jsonread::Options kOptions = {
    .foreignBytes = jsonread::ForeignBytes::Keep,
    .stopAfterValue = true,
    .maxNesting = kMaxNesting,
};

std::string_view wanted(jsonread::Kind kind) {
  switch (kind) {
    case jsonread::Kind::Integer:
    case jsonread::Kind::OptionalInteger: return "an integer";
    case jsonread::Kind::Object:
    case jsonread::Kind::OptionalObject: return "an object";
    case jsonread::Kind::Strings:
    case jsonread::Kind::OptionalStrings: return "an array of strings";
    default: return "a string";
  }
}

std::string got(const jsonread::TypeError& e) {
  switch (e.got) {
    case jsonread::Got::Bool: return "a boolean";
    case jsonread::Got::Number: return "the number " + e.number;
    case jsonread::Got::String: return "a string";
    case jsonread::Got::Object: return "an object";
    case jsonread::Got::Array: return "an array";
  }
  return "a value";
}

// "client.id must be an integer, not a string".
std::string describe(const jsonread::TypeError& e) {
  const std::string name = e.member.empty() ? "the document" : e.entry ? "an entry of " + e.member : e.member;
  if (e.outOfRange) return fmt::format("{} is the number {}, beyond the integer range", name, e.number);
  return fmt::format("{} must be {}, not {}", name, wanted(e.want), got(e));
}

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

  Document doc;
  if (auto read = jsonread::Read(text, doc, kMembers, kOptions); !read) {
    const jsonread::Failure& f = read.error();
    if (f.dataAfterValue) return base::Fail("config: unexpected data after the JSON object");
    return base::Fail(invalidJSON(f.type ? describe(*f.type) : f.syntax));
  }
  return doc;
}

}  // namespace config
