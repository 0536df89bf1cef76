#include "kit/env.h"
#include "support/fuzz_env.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace fuzzsupport {

ScratchRoot::ScratchRoot() {
  std::string tmpl = (fs::temp_directory_path() / "ovb-fuzz-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) Broken("mkdtemp", tmpl);
  path_ = tmpl;
}

ScratchRoot::~ScratchRoot() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void ScratchRoot::Reset() const {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path_, ec)) fs::remove_all(e.path(), ec);
  fs::create_directories(path_ + "/tmp", ec);
}

FuzzEnv::FuzzEnv(const std::string& root) {
  env.Version = "1.0.0";
  env.Arch = "amd64";
  env.Root = root;
  env.Stdout = [this](std::string_view s) { out.append(s); };
  env.Stderr = [this](std::string_view s) { err.append(s); };
  env.Now = [] { return kit::Time(std::chrono::seconds(1741320309)); };
  env.Sleep = [](kit::Duration) {};
  env.Exists = [](const std::string&) { return false; };
  env.IsRoot = [] { return true; };
  sys->allowAny();
  env.Sys = sys;
  env.Proc = proc;
  env.ExePath = [] { return base::Result<std::string>("/usr/bin/orvanthe-browser"); };
  env.TempDir = [root] { return root + "/tmp"; };
  env.Notify = [](const std::string&, const std::string&) {};
  env.URLs = kit::DefaultURLs();
}

std::vector<std::string> SplitArgs(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size == 0) return args;
  std::string cur;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(std::move(cur));
  return args;
}

void Broken(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace fuzzsupport
