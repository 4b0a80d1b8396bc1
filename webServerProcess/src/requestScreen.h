// The checks a request passes before the web service acts on it: that it is
// addressed to this server by a name of its own, that no page of another
// site sent it, that its body is of a size the routes read, and that a file
// it asks for really lies inside the folder it is served from. Each check
// reads only the texts it is given, so a refusal is decided the same way
// for every route.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Drel {
namespace Zorvel {
namespace WebService {

// The most body text any route reads; a request declaring more is refused.
constexpr long long kMaxRequestBodyBytes = 64 * 1024;

// The names a request's Host may give for this server.
struct AcceptedHosts {
  // The address the server listens on, as configured.
  std::string listeningAddress;
  // The machine's own addresses; they count only when the server listens on
  // all of them.
  std::vector<std::string> ownAddresses;
  // Further names the configuration lists.
  std::vector<std::string> names;
};
bool ListensOnAllAddresses(const std::string& address);
// A page on a name that an attacker's DNS points at this machine must not
// reach the console: only the listening address (any own address when it
// listens on all), "localhost" and the listed names are accepted. A request
// without a Host (HTTP/1.0) is accepted. hostHeader is null when absent.
bool IsAcceptedHost(const char* hostHeader, const AcceptedHosts& hosts);

// The rule a websocket handshake's Origin must pass: the browser named no
// Origin, or an http(s) origin whose host and port are the Host the request
// was sent to. originHeader and hostHeader are null when the request lacks
// them.
bool IsSameOriginWebSocket(const char* originHeader, const char* hostHeader);

// True unless a browser says that a page of another site sent the request:
// an Origin or Referer naming another host or port than the Host, or a
// Sec-Fetch-Site other than "same-origin" or "none" (a page of the same host
// on another port is "same-site", and another site here). Requests without
// these headers (tools, scripts) pass. Absent headers are null.
bool IsOwnSiteRequest(const char* originHeader, const char* refererHeader, const char* secFetchSiteHeader,
                      const char* hostHeader);

// Reads a request body whose declared length is declaredLength (-1 when the
// request declares none) through read, which fills at most the given count
// of bytes and returns how many it filled (0 or less at the end). Nothing is
// allocated on the declaration's word: the body grows piece by piece, to at
// most kMaxRequestBodyBytes, and stops short when the peer sends less.
enum class DeclaredBody { None, Read, TooLarge };
DeclaredBody ReadDeclaredBody(long long declaredLength, const std::function<int(char*, size_t)>& read,
                              std::string& body);

// A folder the server serves files from, under a URL prefix ("" for the
// document root).
struct ServedFolder {
  std::string urlPrefix;
  std::string folder;
};
// The folder and the file path the server maps a (decoded, cleaned) URI to:
// the first folder whose prefix begins the URI, else the document root.
// False when no folder applies.
bool MapServedPath(const std::string& uri, const std::vector<ServedFolder>& folders, const std::string& documentRoot,
                   std::string& folder, std::string& path);
// Whether a real (symlink-free) path is the folder itself or lies inside it.
bool IsInsideFolder(const std::string& realPath, const std::string& realFolder);

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
