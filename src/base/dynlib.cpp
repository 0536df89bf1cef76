/*
 * Wraps a dlopen handle in a Library, whose later symbol lookups go through dlsym.
 */
#include "base/dynlib.h"

#include <dlfcn.h>

namespace base {

Result<Library> Library::open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Reading dlerror clears it, so one call serves both the test and the text.
    const char* why = ::dlerror();
    return Fail(std::string("cannot load ") + soname + ": " + (why ? why : "unknown error"));
  }
  return Library(handle, soname);
}

void* Library::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace base
