#include "webServerProcess/src/requestScreen.h"

#include <algorithm>

#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {

struct HostAndPort {
  std::string host;  // without the brackets of an IPv6 address
  std::string port;
};
// "host", "host:port", "[v6]" or "[v6]:port"; an empty host when malformed.
HostAndPort SplitHostAndPort(const std::string& authority) {
  HostAndPort result;
  size_t hostEnd = std::string::npos;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return result;
    result.host = authority.substr(1, close - 1);
    hostEnd = close + 1;
  } else {
    hostEnd = authority.find(':');
    result.host = authority.substr(0, hostEnd);
  }
  if (hostEnd < authority.size()) {
    if (authority[hostEnd] != ':') return HostAndPort();
    result.port = authority.substr(hostEnd + 1);
  }
  return result;
}

std::string WithoutBrackets(const std::string& address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    return address.substr(1, address.size() - 2);
  }
  return address;
}

// The host and port part of an http(s) URL, lower case; empty when the text
// is no such URL. With wholeText set the URL may carry nothing after them
// but one "/" (an Origin); otherwise a path, query or fragment may follow
// (a Referer).
std::string HttpAuthority(const char* url, bool wholeText) {
  const std::string text = Util::StringToLower(url);
  std::string rest;
  for (const char* scheme : {"http://", "https://"}) {
    if (Util::StringStartsWith(text, scheme)) {
      rest = text.substr(std::char_traits<char>::length(scheme));
      break;
    }
  }
  const size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  if (wholeText && end != std::string::npos && rest.substr(end) != "/") return std::string();
  // A user part, a blank or a backslash makes the host ambiguous.
  if (authority.find_first_of("@ \\") != std::string::npos) return std::string();
  return authority;
}

// Whether an http(s) authority names the host and port of the Host header.
bool AuthorityNamesHost(const std::string& authority, const char* hostHeader) {
  if (authority.empty() || hostHeader == nullptr) return false;
  const HostAndPort fromUrl = SplitHostAndPort(authority);
  const HostAndPort fromHost = SplitHostAndPort(Util::StringToLower(hostHeader));
  if (fromUrl.host.empty() || fromUrl.host != fromHost.host) return false;
  // A Host without a port (as some tools send it) says nothing about it.
  return fromHost.port.empty() || fromUrl.port == fromHost.port;
}

}  // namespace

bool ListensOnAllAddresses(const std::string& address) {
  const std::string bare = WithoutBrackets(address);
  return bare.empty() || bare == "0.0.0.0" || bare == "::";
}

bool IsAcceptedHost(const char* hostHeader, const AcceptedHosts& hosts) {
  if (hostHeader == nullptr) return true;
  const std::string host = SplitHostAndPort(Util::StringToLower(hostHeader)).host;
  if (host.empty()) return false;
  if (host == "localhost") return true;
  const auto names = [&host](const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&host](const std::string& name) { return Util::StringToLower(WithoutBrackets(name)) == host; });
  };
  if (names(hosts.names)) return true;
  if (ListensOnAllAddresses(hosts.listeningAddress)) return names(hosts.ownAddresses);
  return Util::StringToLower(WithoutBrackets(hosts.listeningAddress)) == host;
}

bool IsSameOriginWebSocket(const char* originHeader, const char* hostHeader) {
  return originHeader == nullptr || AuthorityNamesHost(HttpAuthority(originHeader, true), hostHeader);
}

bool IsOwnSiteRequest(const char* originHeader, const char* refererHeader, const char* secFetchSiteHeader,
                      const char* hostHeader) {
  if (secFetchSiteHeader != nullptr) {
    const std::string site = Util::StringToLower(secFetchSiteHeader);
    if (site != "same-origin" && site != "none") return false;
  }
  if (!IsSameOriginWebSocket(originHeader, hostHeader)) return false;
  return refererHeader == nullptr || AuthorityNamesHost(HttpAuthority(refererHeader, false), hostHeader);
}

DeclaredBody ReadDeclaredBody(long long declaredLength, const std::function<int(char*, size_t)>& read,
                              std::string& body) {
  body.clear();
  if (declaredLength < 1) return DeclaredBody::None;
  if (declaredLength > kMaxRequestBodyBytes) return DeclaredBody::TooLarge;
  const size_t wanted = static_cast<size_t>(declaredLength);
  char piece[4096];
  while (body.size() < wanted) {
    const size_t ask = std::min(sizeof(piece), wanted - body.size());
    const int got = read(piece, ask);
    if (got <= 0) break;
    body.append(piece, std::min(static_cast<size_t>(got), ask));
  }
  return DeclaredBody::Read;
}

bool MapServedPath(const std::string& uri, const std::vector<ServedFolder>& folders, const std::string& documentRoot,
                   std::string& folder, std::string& path) {
  for (const ServedFolder& served : folders) {
    if (!served.urlPrefix.empty() && Util::StringStartsWith(uri, served.urlPrefix)) {
      folder = served.folder;
      path = served.folder + uri.substr(served.urlPrefix.size());
      return true;
    }
  }
  if (documentRoot.empty()) return false;
  folder = documentRoot;
  path = documentRoot + uri;
  return true;
}

bool IsInsideFolder(const std::string& realPath, const std::string& realFolder) {
  if (realFolder.empty()) return false;
  if (realFolder == "/" || realPath == realFolder) return true;
  return Util::StringStartsWith(realPath, realFolder + "/");
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
