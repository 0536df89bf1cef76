// Shared libraries opened when the kit first needs them. libcurl and
// OpenSSL's libcrypto (with the dozens of libraries they bring) are opened
// by the code that makes a request or checks a signature, so that the
// commands that do neither start without mapping them.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace base {

/// A shared library opened for the rest of the process, by its soname.
class Library {
 public:
  /// Opens the library (resolving all its symbols at once); the error reads
  /// "cannot load <soname>: <reason>".
  [[nodiscard]] static Result<Library> open(const char* soname);

  /// Looks a function up and stores it in fn, typed as the library's header
  /// declares it. The error reads "<soname> has no <name>".
  template <class Fn>
  [[nodiscard]] Status Bind(const char* name, Fn& fn) const {
    void* sym = symbol(name);
    if (!sym) return Fail(soname_ + " has no " + name);
    fn = reinterpret_cast<Fn>(sym);
    return Ok();
  }

 private:
  Library(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* symbol(const char* name) const;

  void* handle_ = nullptr;  ///< never closed
  std::string soname_;
};

}  // namespace base
