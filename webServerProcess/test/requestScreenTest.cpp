// The checks every request passes, each over a table of what browsers,
// tools and hostile clients send.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "webServerProcess/src/requestScreen.h"

namespace Drel {
namespace Zorvel {
namespace WebService {
namespace {

TEST(RequestScreen, WebSocketOriginMustNameTheHostTheRequestWentTo) {
  struct Case {
    const char* origin;
    const char* host;
    bool accepted;
  } cases[] = {
      {nullptr, "127.0.0.1:8889", true},
      {nullptr, nullptr, true},
      {"http://127.0.0.1:8889", "127.0.0.1:8889", true},
      {"HTTP://LocalHost:8889", "localhost:8889", true},
      {"https://robot.local:8889/", "robot.local:8889", true},
      {"http://127.0.0.1:8889", "127.0.0.1", true},  // a Host without port
      {"http://[::1]:8889", "[::1]:8889", true},
      {"http://127.0.0.1:9999", "127.0.0.1:8889", false},
      {"http://127.0.0.1", "127.0.0.1:8889", false},
      {"http://evil.example:8889", "127.0.0.1:8889", false},
      {"http://127.0.0.1.evil.example:8889", "127.0.0.1:8889", false},
      {"http://127.0.0.1:8889@evil.example", "127.0.0.1:8889", false},
      {"http://127.0.0.1:8889/path", "127.0.0.1:8889", false},
      {"file://", "127.0.0.1:8889", false},
      {"null", "127.0.0.1:8889", false},
      {"", "127.0.0.1:8889", false},
      {"http://", "", false},
      {"http://[::1", "[::1", false},
      {"http://[::1]x", "[::1]x", false},
      {"http://127.0.0.1:8889", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin ? c.origin : "(none)") + " / " + (c.host ? c.host : "(none)"));
    EXPECT_EQ(IsSameOriginWebSocket(c.origin, c.host), c.accepted);
  }
}

TEST(RequestScreen, HostMustBeANameOfThisServer) {
  const AcceptedHosts loopback{"127.0.0.1", {}, {"robot.local"}};
  const AcceptedHosts everywhere{"0.0.0.0", {"127.0.0.1", "192.168.1.20", "fe80::1"}, {}};
  struct Case {
    const AcceptedHosts* hosts;
    const char* host;
    bool accepted;
  } cases[] = {
      {&loopback, nullptr, true},  // HTTP/1.0 sends none
      {&loopback, "127.0.0.1:8889", true},
      {&loopback, "127.0.0.1", true},
      {&loopback, "LOCALHOST:8889", true},
      {&loopback, "Robot.Local:8889", true},
      {&loopback, "evil.example:8889", false},  // a rebound name
      {&loopback, "127.0.0.1.evil.example", false},
      {&loopback, "192.168.1.20:8889", false},
      {&loopback, "", false},
      {&loopback, ":8889", false},
      {&loopback, "[::1", false},
      {&everywhere, "192.168.1.20:8889", true},
      {&everywhere, "[fe80::1]:8889", true},
      {&everywhere, "localhost", true},
      {&everywhere, "192.168.1.21:8889", false},
      {&everywhere, "evil.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host != nullptr ? c.host : "(none)");
    EXPECT_EQ(IsAcceptedHost(c.host, *c.hosts), c.accepted);
  }
  for (const char* all : {"0.0.0.0", "::", "[::]", ""}) EXPECT_TRUE(ListensOnAllAddresses(all)) << all;
  EXPECT_FALSE(ListensOnAllAddresses("127.0.0.1"));
}

TEST(RequestScreen, RequestsSentByPagesOfOtherSitesAreRefused) {
  const char* own = "127.0.0.1:8889";
  struct Case {
    const char* what;
    const char* origin;
    const char* referer;
    const char* fetchSite;
    bool accepted;
  } cases[] = {
      {"a tool sends none of them", nullptr, nullptr, nullptr, true},
      {"the console's own page", "http://127.0.0.1:8889", "http://127.0.0.1:8889/index.html", "same-origin", true},
      {"an address typed by the user", nullptr, nullptr, "none", true},
      {"an own page's link", nullptr, "http://127.0.0.1:8889/consolevars?x#y", nullptr, true},
      {"a foreign page's form", "http://evil.example", "http://evil.example/a.html", "cross-site", false},
      {"Sec-Fetch-Site alone", nullptr, nullptr, "cross-site", false},
      {"another port of this host", "http://127.0.0.1:8888", nullptr, "same-site", false},
      {"another port, no referrer sent", nullptr, nullptr, "same-site", false},
      {"a foreign Referer alone", nullptr, "http://evil.example/", nullptr, false},
      {"a Referer of another port", nullptr, "http://127.0.0.1:8888/x", nullptr, false},
      {"a sandboxed page", "null", nullptr, nullptr, false},
      {"a user part in the Referer", nullptr, "http://127.0.0.1:8889@evil.example/", nullptr, false},
      {"a Referer that is no URL", nullptr, "127.0.0.1:8889", nullptr, false},
      {"an own Origin with a foreign Referer", "http://127.0.0.1:8889", "http://evil.example/", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsOwnSiteRequest(c.origin, c.referer, c.fetchSite, own), c.accepted);
  }
  EXPECT_FALSE(IsOwnSiteRequest("http://127.0.0.1:8889", nullptr, nullptr, nullptr)) << "no Host to compare with";
}

// A reader over a text that hands out at most `piece` bytes a call.
struct Peer {
  std::string sent;
  size_t piece;
  size_t at = 0;
  size_t largestAsk = 0;
  int Read(char* into, size_t count) {
    largestAsk = std::max(largestAsk, count);
    const size_t n = std::min({count, piece, sent.size() - at});
    std::copy(sent.begin() + at, sent.begin() + at + n, into);
    at += n;
    return static_cast<int>(n);
  }
};

TEST(RequestScreen, DeclaredBodiesAreReadInPiecesUpToTheLimit) {
  struct Case {
    const char* what;
    long long declared;
    size_t sent;
    DeclaredBody result;
    size_t read;
  } cases[] = {
      {"no declaration", -1, 10, DeclaredBody::None, 0},
      {"a zero declaration", 0, 10, DeclaredBody::None, 0},
      {"as declared", 5, 5, DeclaredBody::Read, 5},
      {"more sent than declared", 5, 50, DeclaredBody::Read, 5},
      {"less sent than declared", 5000, 7, DeclaredBody::Read, 7},
      {"the limit", kMaxRequestBodyBytes, kMaxRequestBodyBytes, DeclaredBody::Read, kMaxRequestBodyBytes},
      {"one past the limit", kMaxRequestBodyBytes + 1, 10, DeclaredBody::TooLarge, 0},
      {"a length no string can hold", 9000000000000000000LL, 10, DeclaredBody::TooLarge, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Peer peer{std::string(c.sent, 'b'), 1000};
    std::string body = "stale";
    EXPECT_EQ(ReadDeclaredBody(c.declared, [&peer](char* into, size_t n) { return peer.Read(into, n); }, body),
              c.result);
    EXPECT_EQ(body.size(), c.read);
    EXPECT_LE(peer.largestAsk, 4096u) << "asks in bounded pieces";
  }
}

TEST(RequestScreen, ServedPathsMapToTheirFolder) {
  const std::vector<ServedFolder> folders = {{"/persistent", "/data/p"}, {"/cache", "/data/c"}};
  struct Case {
    const char* uri;
    const char* folder;
    const char* path;
  } cases[] = {
      {"/persistent/a.txt", "/data/p", "/data/p/a.txt"},
      {"/cache/x/y", "/data/c", "/data/c/x/y"},
      {"/index.html", "/res/web", "/res/web/index.html"},
      // The server matches prefixes without a boundary: a neighbour folder's
      // path, which the folder check then refuses.
      {"/persistentX/a", "/data/p", "/data/pX/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    std::string folder, path;
    ASSERT_TRUE(MapServedPath(c.uri, folders, "/res/web", folder, path));
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(path, c.path);
  }
  std::string folder, path;
  EXPECT_FALSE(MapServedPath("/index.html", folders, "", folder, path));

  EXPECT_TRUE(IsInsideFolder("/data/p", "/data/p"));
  EXPECT_TRUE(IsInsideFolder("/data/p/a/b", "/data/p"));
  EXPECT_TRUE(IsInsideFolder("/etc/passwd", "/"));
  EXPECT_FALSE(IsInsideFolder("/data/pX/a", "/data/p"));
  EXPECT_FALSE(IsInsideFolder("/etc/passwd", "/data/p"));
  EXPECT_FALSE(IsInsideFolder("/data/p", ""));
}

}  // namespace
}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
