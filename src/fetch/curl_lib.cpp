#include "fetch/curl_lib.h"

#include <string>

#include "base/dynlib.h"

namespace fetch {
namespace {

base::Result<CurlLib> load() {
  auto lib = base::Library::open("libcurl.so.4");
  if (!lib) return base::Fail(lib.error());
  CurlLib c;
  for (base::Status s : {lib->Bind("curl_global_init", c.global_init), lib->Bind("curl_easy_init", c.easy_init),
                         lib->Bind("curl_easy_cleanup", c.easy_cleanup), lib->Bind("curl_easy_setopt", c.easy_setopt),
                         lib->Bind("curl_easy_getinfo", c.easy_getinfo),
                         lib->Bind("curl_easy_strerror", c.easy_strerror),
                         lib->Bind("curl_slist_append", c.slist_append),
                         lib->Bind("curl_slist_free_all", c.slist_free_all), lib->Bind("curl_url", c.url),
                         lib->Bind("curl_url_cleanup", c.url_cleanup), lib->Bind("curl_url_get", c.url_get),
                         lib->Bind("curl_url_set", c.url_set), lib->Bind("curl_free", c.free),
                         lib->Bind("curl_multi_init", c.multi_init), lib->Bind("curl_multi_cleanup", c.multi_cleanup),
                         lib->Bind("curl_multi_setopt", c.multi_setopt),
                         lib->Bind("curl_multi_add_handle", c.multi_add_handle),
                         lib->Bind("curl_multi_remove_handle", c.multi_remove_handle),
                         lib->Bind("curl_multi_perform", c.multi_perform), lib->Bind("curl_multi_poll", c.multi_poll),
                         lib->Bind("curl_multi_info_read", c.multi_info_read),
                         lib->Bind("curl_multi_strerror", c.multi_strerror)}) {
    if (!s) return base::Fail(s.error());
  }
  if (const CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return base::Fail("libcurl could not be initialised: " + std::string(c.easy_strerror(rc)));
  return c;
}

}  // namespace

base::Result<const CurlLib*> Curl() {
  static const base::Result<CurlLib> loaded = load();
  if (!loaded) return base::Fail(loaded.error());
  return &*loaded;
}

}  // namespace fetch
