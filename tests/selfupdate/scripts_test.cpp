// The release scripts, run with the real openssl: the key text they print
// and the signature file they write must be what the kit accepts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "selfupdate/selfupdate.h"
#include "support/testenv.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;

// The status stays -1 when the command could not be started or did not exit normally. Only
// standard output is collected in out.
struct Output {
  int status = -1;
  std::string out;
};

// Runs a shell command line; standard error goes to errFile.
Output Shell(const std::string& command, const std::string& errFile) {
  Output r;
  // The redirection is appended to the text, so it applies to the last command of the line, and
  // each call truncates errFile. Paths go in unquoted and must hold nothing the shell would split
  // or expand.
  FILE* p = ::popen((command + " 2>" + errFile).c_str(), "r");
  if (p == nullptr) return r;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The pipe has been read to its end by now, so the command cannot block on a full pipe while
  // pclose waits for it.
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The shell's command -v exits with 0 when the name resolves, which lets a test skip instead of
// fail on a machine without the tool.
bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

const std::string kScripts = std::string(OVB_SOURCE_DIR) + "/scripts/";

TEST(ReleaseScriptsTest, KeyAndSignatureAreAcceptedByVerify) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  ScratchDir dir;
  const std::string keys = dir.path() + "/keys";
  const std::string err = dir.path() + "/err.txt";

  const Output made = Shell(kScripts + "release-keys.sh " + keys, err);
  ASSERT_EQ(made.status, 0) << ReadFile(err);
  // One line: the 44-character key text, nothing else on standard output.
  ASSERT_EQ(made.out.size(), 45u) << made.out;
  EXPECT_EQ(made.out.back(), '\n');
  // The line feed is left on, as ParsePublicKeys has to ignore white space around an entry.
  const auto pub = selfupdate::ParsePublicKeys(made.out);
  ASSERT_TRUE(pub) << pub.error().message;
  ASSERT_EQ(pub->size(), 1u);

  const std::string key = keys + "/manifest-signing-key.pem";
  // Only the owner may read or write the private key.
  EXPECT_EQ(testsupport::Mode(key), 0600);

  const std::string manifest = dir.path() + "/manifest.json";
  const std::string body =
      R"({"version":"1.2.3","installer":"OrvantheBrowser-Setup-1.2.3.exe",)"
      R"("sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})"
      "\n";
  // The file gets the same bytes that Verify sees later, final line feed included; one extra space
  // must already break the signature.
  testsupport::WriteFile(manifest, body);
  const Output signed_ = Shell(kScripts + "sign-manifest.sh " + manifest + " " + key, err);
  ASSERT_EQ(signed_.status, 0) << ReadFile(err);

  const std::string sigFile = ReadFile(manifest + ".sig");
  // 64 signature bytes make 88 base64 characters, so the line feed sits at index 88 and the file
  // ends there.
  EXPECT_EQ(sigFile.size(), 89u) << "88 characters of base64 on one line";
  EXPECT_EQ(sigFile.find('\n'), 88u);
  const auto sig = selfupdate::DecodeSignature(sigFile);
  ASSERT_TRUE(sig) << sig.error().message;
  EXPECT_TRUE(selfupdate::Verify(*pub, body, *sig));
  EXPECT_FALSE(selfupdate::Verify(*pub, body + " ", *sig));

  // A second key made alongside: the first one is never overwritten.
  const std::string before = ReadFile(key);
  // Running the script again on the same directory must fail, print no key text and leave the
  // private key unchanged.
  const Output again = Shell(kScripts + "release-keys.sh " + keys, err);
  EXPECT_NE(again.status, 0);
  EXPECT_TRUE(again.out.empty());
  EXPECT_EQ(ReadFile(key), before);
}

TEST(ReleaseScriptsTest, RefusesToPutTheKeyIntoTheRepository) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  ScratchDir dir;
  const std::string inside = std::string(OVB_SOURCE_DIR) + "/build-release-keys-test";
  const Output r = Shell(kScripts + "release-keys.sh " + inside, dir.path() + "/err.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  // A refusal must come before the directory is created, or the source tree would keep a stray
  // folder.
  EXPECT_FALSE(testsupport::PathExists(inside));
  EXPECT_NE(ReadFile(dir.path() + "/err.txt").find("inside the repository"), std::string::npos);
}

TEST(ReleaseScriptsTest, SignRefusesMissingFiles) {
  ScratchDir dir;
  const std::string err = dir.path() + "/err.txt";
  // Status 2 stands for missing arguments, 1 for named files that do not exist.
  EXPECT_EQ(Shell(kScripts + "sign-manifest.sh", err).status, 2);
  EXPECT_EQ(
      Shell(kScripts + "sign-manifest.sh " + dir.path() + "/none.json " + dir.path() + "/none.pem",
            err)
          .status,
      1);
  EXPECT_FALSE(testsupport::PathExists(dir.path() + "/none.json.sig"));
}

TEST(ReleaseScriptsTest, PassShellcheck) {
  if (!HaveProgram("shellcheck")) GTEST_SKIP() << "shellcheck is not installed";
  ScratchDir dir;
  const std::string err = dir.path() + "/err.txt";
  const Output r =
      Shell("shellcheck " + kScripts + "release-keys.sh " + kScripts + "sign-manifest.sh", err);
  EXPECT_EQ(r.status, 0) << r.out << ReadFile(err);
}

}  // namespace
