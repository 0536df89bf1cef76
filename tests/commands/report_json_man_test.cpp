// The manual page names every member of the JSON reports of status and
// verify, so that a fleet tool's author finds each one described.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/reach_machine.h"
#include "support/testenv.h"

namespace {

using nlohmann::json;
using reachtest::Machine;

// The words the page sets in bold (.B, .BR, .RB lines), with groff's
// escapes taken out; "code.state" counts for "code" and "state" as well.
std::set<std::string> BoldWords(const std::string& page) {
  std::set<std::string> words;
  std::size_t pos = 0;
  while (pos < page.size()) {
    std::size_t end = page.find('\n', pos);
    if (end == std::string::npos) end = page.size();
    std::string line = page.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with(".B ") && !line.starts_with(".BR ") && !line.starts_with(".RB ")) continue;
    std::string plain;
    for (std::size_t i = line.find(' '); i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;  // "\-" is "-", "\%" and the like are dropped
        if (line[i] == '-') plain += '-';
        continue;
      }
      plain += std::string(" ,();\"").find(line[i]) == std::string::npos ? line[i] : ' ';
    }
    std::size_t w = 0;
    while (w < plain.size()) {
      std::size_t e = plain.find(' ', w);
      if (e == std::string::npos) e = plain.size();
      std::string word = plain.substr(w, e - w);
      w = e + 1;
      if (word.empty()) continue;
      words.insert(word);
      for (std::size_t d = 0, n; d <= word.size(); d = n + 1) {
        n = std::min(word.find('.', d), word.size());
        words.insert(word.substr(d, n - d));
      }
    }
  }
  return words;
}

// Every member name in the document. The members of a build's "policies"
// object are the client's policy names, not members of the report: only
// what each of them holds counts; a "value" is a policy's value, whose
// members are the browser's, not the report's.
void CollectMembers(const json& j, std::set<std::string>& names) {
  if (j.is_array()) {
    for (const json& v : j) CollectMembers(v, names);
    return;
  }
  if (!j.is_object()) return;
  for (const auto& [key, value] : j.items()) {
    names.insert(key);
    if (key == "value") continue;
    if (key == "policies" && value.is_object()) {
      for (const auto& [policy, outcome] : value.items()) CollectMembers(outcome, names);
      continue;
    }
    CollectMembers(value, names);
  }
}

TEST(ReportJsonTest, ManualPageNamesEveryMember) {
  const std::set<std::string> bold = BoldWords(testsupport::ReadFile(std::string(OVB_SOURCE_DIR) +
                                                                     "/man/orvanthe-browser.1"));
  // A machine where every object of both reports has members: a set-up
  // client, a build with a problem and a note, the timer.
  Machine m;
  m.PutKitFiles();
  m.Install("/usr/bin/chromium");
  m.PutOwnEverywhere();
  m.Put("/etc/chromium/policies/managed/aa.json", R"({"HttpsOnlyMode": "allowed"})");
  m.Put("/etc/chromium/policies/managed/zz.json", R"({"HttpsOnlyMode": "allowed"})");
  std::set<std::string> members;
  for (const std::string command : {"status", "verify"}) {
    m.t.clearOutput();
    m.t.run({command, "--json"});
    const json doc = json::parse(m.t.out);
    if (command == "verify") {
      ASSERT_FALSE(doc.at("builds").empty()) << "no build found: " << m.t.out;
    }
    CollectMembers(doc, members);
  }
  ASSERT_GT(members.size(), 40u) << "the machine shows too little of the reports";
  for (const std::string& name : members) EXPECT_TRUE(bold.count(name)) << name << " is not named in the manual page";
}

}  // namespace
