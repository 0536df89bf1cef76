// Reading and validating the update manifest.
#include <string>
#include <string_view>

#include "allow/allow.h"
#include "base/jsonread.h"
#include "base/text.h"
#include "selfupdate/selfupdate.h"

namespace selfupdate {
namespace {

namespace jsonread = base::jsonread;
using jsonread::Field;

constexpr jsonread::Member kMembers[] = {
    Field<&Manifest::Version>("version"), Field<&Manifest::Installer>("installer"),
    Field<&Manifest::SHA256>("sha256"),   Field<&Manifest::Min>("min"),
    Field<&Manifest::Authenticode>("authenticode"),
};

// The manifest is read the way a lenient record decoder reads it: bytes that
// are not UTF-8 and escaped UTF-16 surrogates without their partner stand
// for U+FFFD. Member names match without regard to ASCII letter case only.
constexpr jsonread::Options kOptions = {
    .foreignBytes = jsonread::ForeignBytes::Replace,
    .loneSurrogates = true,
    .foldKelvinAndLongS = false,
};

std::string_view kindName(jsonread::Got got) {
  switch (got) {
    case jsonread::Got::Bool: return "bool";
    case jsonread::Got::Number: return "number";
    case jsonread::Got::String: return "string";
    case jsonread::Got::Object: return "object";
    case jsonread::Got::Array: return "array";
  }
  return "value";
}

// The decoder's own message for a text that is not one JSON value of a
// manifest record, or empty.
std::string Decode(std::string_view data, Manifest& m) {
  // A byte-order mark is not JSON, although the reader would skip it.
  if (data.starts_with("\xEF\xBB\xBF"))
    return "invalid character 'ï' looking for beginning of value";
  const auto read = jsonread::Read(data, m, kMembers, kOptions);
  if (read) return "";
  if (!read.error().type) return read.error().syntax;
  const jsonread::TypeError& e = *read.error().type;
  const std::string got = "cannot unmarshal " + std::string(kindName(e.got));
  if (e.member.empty()) return got + " into the manifest record";
  return got + " into the manifest field \"" + e.member + "\" of type " +
         (e.want == jsonread::Kind::Bool ? "bool" : "string");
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
