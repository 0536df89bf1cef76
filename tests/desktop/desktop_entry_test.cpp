/*
 * Tests the text of desktop launchers and the quoting functions next to it, in three ways: against
 * literal expected texts, through small readers written here that undo the escaping and must give
 * back the original path, and with the external desktop-file-validate program where it is
 * installed. Several tests split the DesktopEntry result into lines and pick them by fixed
 * position, so they depend on the line order spelled out in the literal texts.
 */
#include "desktop/desktop_entry.h"

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "policy/browsers.h"
#include "support/readers.h"
#include "support/testenv.h"

namespace {

using desktop::cleanLine;
using desktop::DesktopEntry;
using desktop::execQuote;
using desktop::shellQuote;
using desktop::unitQuote;

// A path that needs quoting in every format: a blank, an apostrophe, a
// dollar sign and a percent sign.
constexpr const char* kAwkwardExe = "/opt/O'Brien $Kit 100%/orvanthe-browser";

// The browser behind each launcher built here. Of its values, "Google Chrome" is the one that
// shows up in the expected texts, in the Comment line.
policy::Browser chrome() {
  return {"chrome", "Google Chrome", "/etc/opt/chrome/policies/managed", {"/usr/bin/google-chrome-stable"}, "chrome"};
}

// Feeds similar paths to the quoting functions, because the formats disagree: a dollar sign is
// escaped for Exec, only quoted for a unit, and put in single quotes for a shell.
TEST(QuotingTest, Table) {
  struct Case {
    std::string name;
    // A plain function pointer lets one loop serve all four functions. It ties them to a common
    // signature: one with another parameter type would not convert, and the table would not
    // compile.
    std::string (*fn)(std::string_view);
    std::string in;
    std::string want;
  };
  // The wanted texts carry C++ escaping on top of their own, so eight backslashes in the source
  // are four in the text. That is what one backslash in a path becomes for Exec: the quoting rule
  // makes it two, and the string level doubles each of those. A line feed needs only the string
  // level and ends up as one backslash and "n".
  const Case cases[] = {
      {"exec: plain path unchanged", execQuote, "/usr/bin/orvanthe-browser", "/usr/bin/orvanthe-browser"},
      {"exec: blank", execQuote, "/opt/My Kit/orvanthe-browser", "\"/opt/My Kit/orvanthe-browser\""},
      {"exec: empty", execQuote, "", "\"\""},
      // The string level of the key reads "\\" as one backslash, so the
      // backslash that escapes "$" inside the quotes is written twice.
      {"exec: dollar", execQuote, "/opt/a$b/ob", "\"/opt/a\\\\$b/ob\""},
      {"exec: double quote", execQuote, "/opt/a\"b", "\"/opt/a\\\\\"b\""},
      {"exec: backtick", execQuote, "/opt/a`b", "\"/opt/a\\\\`b\""},
      {"exec: backslash", execQuote, "/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
      {"exec: percent outside quotes", execQuote, "/opt/100%/ob", "/opt/100%%/ob"},
      {"exec: percent inside quotes", execQuote, "/opt/100 %/ob", "\"/opt/100 %%/ob\""},
      {"exec: apostrophe, tilde", execQuote, "/opt/O'B~/ob", "\"/opt/O'B~/ob\""},
      {"exec: line feed and tab stay on the line", execQuote, "/opt/a\nb\tc", "\"/opt/a\\nb\\tc\""},
      {"exec: awkward path", execQuote, kAwkwardExe, "\"/opt/O'Brien \\\\$Kit 100%%/orvanthe-browser\""},
      {"exec: invalid UTF-8", execQuote, "/opt/\xff/ob", "/opt/\xef\xbf\xbd/ob"},
      {"exec: other characters unquoted", execQuote, "/opt/kit-1.0_x+y=z,é/ob", "/opt/kit-1.0_x+y=z,é/ob"},

      {"unit: plain path unchanged", unitQuote, "/usr/bin/orvanthe-browser", "/usr/bin/orvanthe-browser"},
      {"unit: blank", unitQuote, "/opt/My Kit/ob", "\"/opt/My Kit/ob\""},
      {"unit: empty", unitQuote, "", "\"\""},
      // systemd expands "%" specifiers even inside quotes.
      {"unit: percent", unitQuote, "/opt/100%/ob", "\"/opt/100%%/ob\""},
      {"unit: dollar quoted, not escaped", unitQuote, "/opt/a$b/ob", "\"/opt/a$b/ob\""},
      {"unit: tilde and ampersand unchanged", unitQuote, "/opt/~a&b/ob", "/opt/~a&b/ob"},
      {"unit: double quote and backslash", unitQuote, "/opt/a\"b\\c", "\"/opt/a\\\"b\\\\c\""},
      {"unit: semicolon", unitQuote, "/opt/a;b", "\"/opt/a;b\""},
      {"unit: line break escaped", unitQuote, "/opt/a\nb\rc", "\"/opt/a\\nb\\rc\""},
      {"unit: awkward path", unitQuote, kAwkwardExe, "\"/opt/O'Brien $Kit 100%%/orvanthe-browser\""},
      {"unit: invalid UTF-8", unitQuote, "/opt/\xff", "/opt/\xef\xbf\xbd"},

      {"shell: plain path unchanged", shellQuote, "/usr/bin/orvanthe-browser", "/usr/bin/orvanthe-browser"},
      {"shell: empty", shellQuote, "", "''"},
      {"shell: apostrophe", shellQuote, "/opt/O'Brien/ob", "'/opt/O'\\''Brien/ob'"},
      {"shell: dollar and backslash stand", shellQuote, "/opt/$a\\b", "'/opt/$a\\b'"},
      {"shell: tilde", shellQuote, "/opt/~x", "'/opt/~x'"},
      // Only letters, digits and "/._+-" stand unquoted.
      {"shell: every allowed character", shellQuote, "/opt/Kit-1.0_x+y/ob", "/opt/Kit-1.0_x+y/ob"},
      {"shell: glob bracket", shellQuote, "/opt/a[b]/ob", "'/opt/a[b]/ob'"},
      {"shell: braces, which bash expands", shellQuote, "/opt/kit{1,2}/ob", "'/opt/kit{1,2}/ob'"},
      {"shell: percent", shellQuote, "/opt/100%/ob", "'/opt/100%/ob'"},
      {"shell: equals sign", shellQuote, "/opt/a=b/ob", "'/opt/a=b/ob'"},
      {"shell: comma", shellQuote, "/opt/a,b/ob", "'/opt/a,b/ob'"},
      {"shell: colon and at sign", shellQuote, "/opt/a:b@c/ob", "'/opt/a:b@c/ob'"},
      {"shell: exclamation mark and caret", shellQuote, "/opt/a!b^c/ob", "'/opt/a!b^c/ob'"},
      {"shell: letter outside ASCII", shellQuote, "/opt/é/ob", "'/opt/é/ob'"},
      {"shell: awkward path", shellQuote, kAwkwardExe, "'/opt/O'\\''Brien $Kit 100%/orvanthe-browser'"},
      {"shell: invalid UTF-8", shellQuote, "/opt/\xff x", "'/opt/\xef\xbf\xbd x'"},

      {"clean: line feed dropped, nothing in between", cleanLine, "Acme\nCorp", "AcmeCorp"},
      {"clean: leading blanks and a tab", cleanLine, "  Acme\tCorp", "AcmeCorp"},
      {"clean: inner blanks stay", cleanLine, "  Acme  Corp \r\n", "Acme  Corp"},
      {"clean: Unicode spaces trimmed", cleanLine, "\u00a0Acme\u3000", "Acme"},
      {"clean: DEL and C1 controls dropped", cleanLine, "A\x7f" "B\u0085C\u009f", "ABC"},
      {"clean: letters above U+00FF stay", cleanLine, "Ünïcödé 日本", "Ünïcödé 日本"},
      {"clean: invalid UTF-8 becomes U+FFFD", cleanLine, "\xff" "Acme", "\xef\xbf\xbd" "Acme"},
      {"clean: quotes and specials stay", cleanLine, "A\"'$%;\\", "A\"'$%;\\"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the trace tells which row failed.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.fn(tc.in), tc.want);
  }
}

// Compares whole files, so a moved key, a changed blank or a lost final line feed fails here. An
// intended change to the launcher text has to be made in all four rows.
TEST(DesktopEntryTest, LiteralTexts) {
  struct Case {
    std::string name;
    std::string mode;
    std::string exe;
    std::string want;
  };
  // The awkward path shows that the two keys follow different rules. Exec is a command line and
  // gets quotes, an escaped dollar sign and "%%"; TryExec is a plain string value, so the same
  // path stands there unquoted with a single percent sign.
  const Case cases[] = {
      {"work, ordinary path", "work", "/usr/bin/orvanthe-browser",
       "[Desktop Entry]\n"
       "Version=1.5\n"
       "Type=Application\n"
       "Name=Acme Work\n"
       "GenericName=Managed web browser\n"
       "Comment=Open Google Chrome with the Acme work settings (webmail, password vault, threat filter, "
       "bookmarks)\n"
       "Exec=/usr/bin/orvanthe-browser launch work\n"
       "TryExec=/usr/bin/orvanthe-browser\n"
       "Icon=orvanthe-browser\n"
       "Terminal=false\n"
       "Categories=Network;WebBrowser;\n"
       "Keywords=Orvanthe;browser;work;\n"
       "StartupNotify=false\n"
       "X-Orvanthe-Kit=1.0.0\n"},
      {"private, ordinary path", "private", "/usr/bin/orvanthe-browser",
       "[Desktop Entry]\n"
       "Version=1.5\n"
       "Type=Application\n"
       "Name=Acme Private+\n"
       "GenericName=Managed web browser\n"
       "Comment=Open a fresh, disposable Google Chrome profile with the Acme protections; it is deleted when "
       "the browser is closed\n"
       "Exec=/usr/bin/orvanthe-browser launch private\n"
       "TryExec=/usr/bin/orvanthe-browser\n"
       "Icon=orvanthe-browser\n"
       "Terminal=false\n"
       "Categories=Network;WebBrowser;\n"
       "Keywords=Orvanthe;browser;private;\n"
       "StartupNotify=false\n"
       "X-Orvanthe-Kit=1.0.0\n"},
      {"work, awkward path", "work", kAwkwardExe,
       "[Desktop Entry]\n"
       "Version=1.5\n"
       "Type=Application\n"
       "Name=Acme Work\n"
       "GenericName=Managed web browser\n"
       "Comment=Open Google Chrome with the Acme work settings (webmail, password vault, threat filter, "
       "bookmarks)\n"
       "Exec=\"/opt/O'Brien \\\\$Kit 100%%/orvanthe-browser\" launch work\n"
       "TryExec=/opt/O'Brien $Kit 100%/orvanthe-browser\n"
       "Icon=orvanthe-browser\n"
       "Terminal=false\n"
       "Categories=Network;WebBrowser;\n"
       "Keywords=Orvanthe;browser;work;\n"
       "StartupNotify=false\n"
       "X-Orvanthe-Kit=1.0.0\n"},
      {"private, awkward path", "private", kAwkwardExe,
       "[Desktop Entry]\n"
       "Version=1.5\n"
       "Type=Application\n"
       "Name=Acme Private+\n"
       "GenericName=Managed web browser\n"
       "Comment=Open a fresh, disposable Google Chrome profile with the Acme protections; it is deleted when "
       "the browser is closed\n"
       "Exec=\"/opt/O'Brien \\\\$Kit 100%%/orvanthe-browser\" launch private\n"
       "TryExec=/opt/O'Brien $Kit 100%/orvanthe-browser\n"
       "Icon=orvanthe-browser\n"
       "Terminal=false\n"
       "Categories=Network;WebBrowser;\n"
       "Keywords=Orvanthe;browser;private;\n"
       "StartupNotify=false\n"
       "X-Orvanthe-Kit=1.0.0\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(DesktopEntry(tc.mode, "Acme", tc.exe, "1.0.0", chrome()), tc.want);
  }
}

// Splits text at its line feeds and leaves them out of the entries. Text that ends with a line
// feed gets no extra empty entry, while an empty line in between is kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// A line feed that survived in a name, version or path could start a key or group of its own, such
// as a second Exec. The exact line count and the checks by position would both show that.
TEST(DesktopEntryTest, HostileNamesAndVersionsStayOnTheirLines) {
  struct Case {
    std::string name;
    std::string mode;
    std::string client;
    std::string version;
    std::string exe;
    // The wanted values are whole lines, key included, as lines() returns them.
    std::string wantName;
    std::string wantComment;
    std::string wantKit;
  };
  // In the second row the line feeds are dropped and the pieces join up, so "[Desktop Action x]"
  // and "Exec=evil" end as harmless text inside the Name line. The version "1.0\n.0" closes up to
  // "1.0.0" in the same way.
  const Case cases[] = {
      {"blanks and a tab in the name", "work", "  Acme\tCorp", "1.0.0", "/usr/bin/ob", "Name=AcmeCorp Work",
       "Comment=Open Google Chrome with the AcmeCorp work settings (webmail, password vault, threat filter, "
       "bookmarks)",
       "X-Orvanthe-Kit=1.0.0"},
      {"line feeds in the name and the version", "private", "Acme\n[Desktop Action x]\nExec=evil", "1.0\n.0",
       "/usr/bin/ob", "Name=Acme[Desktop Action x]Exec=evil Private+",
       "Comment=Open a fresh, disposable Google Chrome profile with the Acme[Desktop Action x]Exec=evil "
       "protections; it is deleted when the browser is closed",
       "X-Orvanthe-Kit=1.0.0"},
      {"quotes, shell and systemd specials, invalid UTF-8", "work", "A\"c'm$e; 100% `x` \xff", "\r1.0.0\t",
       "/usr/bin/ob", "Name=A\"c'm$e; 100% `x` \xef\xbf\xbd Work",
       "Comment=Open Google Chrome with the A\"c'm$e; 100% `x` \xef\xbf\xbd work settings (webmail, password "
       "vault, threat filter, bookmarks)",
       "X-Orvanthe-Kit=1.0.0"},
      {"a path with a line feed", "work", "Acme", "1.0.0", "/opt/a\nb/ob", "Name=Acme Work",
       "Comment=Open Google Chrome with the Acme work settings (webmail, password vault, threat filter, "
       "bookmarks)",
       "X-Orvanthe-Kit=1.0.0"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::vector<std::string> got = lines(DesktopEntry(tc.mode, tc.client, tc.exe, tc.version, chrome()));
    // Has to be an ASSERT: with fewer lines, the indexing below would read past the end of the
    // vector.
    ASSERT_EQ(got.size(), 14u);
    EXPECT_EQ(got[3], tc.wantName);
    EXPECT_EQ(got[5], tc.wantComment);
    EXPECT_EQ(got[13], tc.wantKit);
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // that the line starts with this key.
    EXPECT_EQ(got[6].rfind("Exec=", 0), 0u);
    EXPECT_EQ(got[7].rfind("TryExec=", 0), 0u);
  }
}

// Reads a string value of a desktop entry: \s, \n, \t, \r and \\ escapes.
std::string readString(const std::string& value) {
  std::string s;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as an ordinary character.
    if (value[i] != '\\' || i + 1 == value.size()) {
      s += value[i];
      continue;
    }
    // Stepping over the escaped character here keeps the second of two backslashes from being
    // taken as the start of another escape.
    const char c = value[++i];
    // An escape outside the five known ones reads as "?" in place of both its characters, rather
    // than passing through unchanged.
    s += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '\\' ? '\\' : '?';
  }
  return s;
}

// Reads an Exec key the way a desktop does (Desktop Entry Specification):
// string escapes first, then words with double-quote rules and "%%".
std::vector<std::string> readExec(const std::string& value) {
  // The string level must be undone first. For the path /opt/a$b/ob the key holds two backslashes
  // before the dollar sign; this call leaves one, and the loop below removes that one as the
  // escape of "$". The loop alone would leave a backslash in the path.
  const std::string s = readString(value);
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that a pair of quotes with nothing inside still counts as
  // a word, while a run of blanks adds none.
  bool inWord = false;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    // Comes before the quote rules, so "%%" is folded both inside and outside quotes. Pairs are
    // taken from the left: "100%%n %%%%" reads as "100%n %%". A lone percent sign falls through to
    // the last branch and stays.
    if (c == '%' && next == '%') {
      word += s[++i];
      inWord = true;
    } else if (quoted && c == '"') {
      // Closing the quotes does not end the word; only a blank outside quotes does, so text that
      // follows directly is joined on.
      quoted = false;
    } else if (quoted && c == '\\' && next && std::string_view("\"`$\\").find(next) != std::string::npos) {
      // Inside quotes a backslash escapes only these four characters. Before anything else, and
      // outside quotes, it is kept as ordinary text by the last branch.
      word += s[++i];
    } else if (!quoted && c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (!quoted && c == '"') {
      quoted = inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank after it, so it is still pending when the loop ends.
  if (inWord) words.push_back(word);
  return words;
}

// Checks the escaping by its meaning rather than its spelling: whatever form the two keys take,
// reading them must yield the path that went in.
TEST(DesktopEntryTest, ExecAndTryExecReadBackAsThePath) {
  // The long path gathers characters with a meaning in Exec keys or shells, plus a tab and a line
  // feed. "%n" has the form of a field code, so it must come back as plain text.
  const std::string exes[] = {
      "/usr/bin/orvanthe-browser", kAwkwardExe, "/opt/a\\b \"c\" `d` ~e&f|g;h<i>j*k?l#m(n)o\tp\nq/ob",
      "/opt/100%n %%/ob", "/opt/100%/ob"};
  for (const std::string& exe : exes) {
    SCOPED_TRACE(exe);
    const std::vector<std::string> got = lines(DesktopEntry("work", "Acme", exe, "1.0.0", chrome()));
    ASSERT_EQ(got.size(), 14u);
    // The offsets 5 and 8 are the lengths of "Exec=" and "TryExec=". Exactly three words must come
    // out, which shows that blanks in the path did not split it. TryExec goes through readString
    // alone, since quotes and "%%" have no special meaning there.
    EXPECT_EQ(readExec(got[6].substr(5)), (std::vector<std::string>{exe, "launch", "work"}));
    EXPECT_EQ(readString(got[7].substr(8)), exe);
  }
}

// desktop-file-validate 0.26 (Debian 12) does not know Version=1.5 yet and
// reports exactly that as an error; every other line is a real complaint.
std::vector<std::string> validatorComplaints(const std::string& file) {
  const testsupport::Output o = testsupport::Capture({"desktop-file-validate", file});
  // Compared with whole lines, so it has to repeat the message exactly, beginning with the file
  // path as it was passed to the program.
  const std::string known = file + ": error: value \"1.5\" for key \"Version\" in group \"Desktop Entry\" is "
                                   "not a known version";
  std::vector<std::string> out;
  for (const std::string& line : lines(o.out + o.err))
    if (line != known && !line.empty()) out.push_back(line);
  // Catches a run that failed without saying why: status 1 and no output give "exit status 1". If
  // the known message was printed, it accounts for the failing status and nothing is added.
  if (out.empty() && o.status != 0 && (o.out + o.err).find(known) == std::string::npos)
    out.push_back("exit status " + std::to_string(o.status));
  return out;
}

// Combines four paths, three names and two modes into 24 launchers, so that trouble caused by a
// name and a path together shows up too.
TEST(DesktopEntryTest, DesktopFileValidateAccepts) {
  // GTEST_SKIP returns from the test at once, so without the program nothing below runs and the
  // test counts as skipped, not failed.
  if (!testsupport::HaveProgram("desktop-file-validate"))
    GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
  testsupport::ScratchDir dir;
  const std::string exes[] = {
      "/usr/bin/orvanthe-browser",
      kAwkwardExe,
      "/opt/a\\b \"c\" `d` ~e&f|g;h<i>j*k?l#m(n)o\tp\nq/ob",
      "/opt/100%n %%/ob",
  };
  // Besides a plain name, these bring in outer blanks, a tab, quotes, a percent and a dollar sign,
  // a semicolon, a line feed and bytes that are not UTF-8.
  const std::string names[] = {"Acme", "  Smith & Jones\t\"Ltd\" 100% $HOME;\n", "\xff\xfe Acme"};
  // Runs on through all three loops, so each launcher gets its own file, from launcher0.desktop to
  // launcher23.desktop.
  int n = 0;
  for (const std::string& exe : exes) {
    for (const std::string& name : names) {
      for (const std::string mode : {"work", "private"}) {
        SCOPED_TRACE(testing::Message() << mode << " launcher for name " << name << ", exe " << exe);
        const std::string file = dir.path() + "/launcher" + std::to_string(n++) + ".desktop";
        testsupport::WriteFile(file, DesktopEntry(mode, name, exe, "1.0.0", chrome()));
        // Comparing with an empty vector, instead of asking whether the result is empty, makes a
        // failure print the complaints themselves.
        EXPECT_EQ(validatorComplaints(file), std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
