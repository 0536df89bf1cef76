// Libraries opened at run time, and what the program maps when it starts.
#include "base/dynlib.h"

#include <sys/wait.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Library, OpensAndBindsFunctions) {
  auto libc = base::Library::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().message;
  decltype(&::strlen) len = nullptr;
  ASSERT_TRUE(libc->Bind("strlen", len));
  EXPECT_EQ(len("four"), 4u);
}

TEST(Library, ErrorsNameTheLibraryAndTheSymbol) {
  auto missing = base::Library::open("libovb-not-there.so.9");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("cannot load libovb-not-there.so.9: ")) << missing.error().message;

  auto libc = base::Library::open("libc.so.6");
  ASSERT_TRUE(libc);
  decltype(&::strlen) fn = nullptr;
  auto bound = libc->Bind("ovb_no_such_function", fn);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message, "libc.so.6 has no ovb_no_such_function");
  EXPECT_EQ(fn, nullptr);
}

// The offline commands (status, check-code, launch) must not pay for the
// network: neither libcurl nor libcrypto, nor what they bring, is mapped
// when the program starts. The dynamic loader lists what it would map.
TEST(Library, TheProgramMapsNeitherCurlNorCryptoAtStart) {
  const std::string cmd = std::string("LD_TRACE_LOADED_OBJECTS=1 '") + OVB_BINARY + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  ASSERT_NE(out.find("libc.so.6"), std::string::npos) << out;
  for (const char* lib : {"libcurl", "libcrypto", "libssl", "libnghttp2", "libgnutls"})
    EXPECT_EQ(out.find(lib), std::string::npos) << lib << " is mapped at start:\n" << out;
}

}  // namespace
