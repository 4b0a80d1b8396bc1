// The library's own upload hook: announces the body and accepts it. It sits
// alone in its file so that no call inside the library can be bound to it at
// build time: the record appender reaches it through the dynamic symbol, and
// a host that defines and exports tlmPostToServer replaces it.
#include <sys/types.h>

#include <cstdio>

#include "tlm/tlmApi.h"

bool tlmPostToServer(const std::string& url, const std::string& body, std::string& response) {
  (void)response;
  printf("Posting a body of size %zd to '%s'\n", static_cast<ssize_t>(body.size()), url.c_str());
  return true;
}
