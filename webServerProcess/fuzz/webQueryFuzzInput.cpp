#include "webServerProcess/fuzz/webQueryFuzzInput.h"

#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "webServerProcess/fuzz/workerStack.h"
#include "webServerProcess/src/requestScreen.h"
#include "webServerProcess/src/webQuery.h"
#include "webServerProcess/src/webSocketMessage.h"

namespace Drel {
namespace Zorvel {
namespace WebService {

namespace {

// The first eight bytes, when there are so many, are also a declared body
// length, and the rest is what the peer sends after it, in pieces of the
// size the first byte gives.
void ReadAsDeclaredBody(const std::string& text) {
  if (text.size() < sizeof(long long)) return;
  long long declared = 0;
  std::memcpy(&declared, text.data(), sizeof(declared));
  const std::string sent = text.substr(sizeof(declared));
  const size_t piece = static_cast<unsigned char>(text[0]) % 64 + 1;
  size_t at = 0;
  std::string body;
  ReadDeclaredBody(declared, [&](char* into, size_t count) {
    const size_t n = std::min({count, piece, sent.size() - at});
    std::memcpy(into, sent.data() + at, n);
    at += n;
    return static_cast<int>(n);
  }, body);
}

// The text's lines as Origin, Referer, Sec-Fetch-Site and Host.
void ScreenAsHeaders(const std::string& text) {
  std::string lines[4];
  size_t start = 0;
  for (std::string& line : lines) {
    if (start > text.size()) break;
    const size_t end = std::min(text.find('\n', start), text.size());
    line = text.substr(start, end - start);
    start = end + 1;
  }
  IsOwnSiteRequest(lines[0].c_str(), lines[1].c_str(), lines[2].c_str(), lines[3].c_str());
  IsAcceptedHost(lines[3].c_str(), AcceptedHosts{lines[0], {lines[1]}, {lines[2]}});
  std::string folder, path;
  MapServedPath(text, {{lines[0], "/data/p"}}, "/res", folder, path);
  IsInsideFolder(lines[1], lines[2]);
}

void DecodeAll(const std::string& text) {
  ParseKeyParam(text);
  ParseConsoleVarAssignments(text);
  ConsoleFuncCall call;
  ParseConsoleFuncCall(text, call);
  ParsePerfStatsFlags(text);
  SystemCtlCommand command;
  if (ParseSystemCtl(text, command)) {
    IsAllowedSystemCtlAction(command.action);
    IsSafeUnitOrProcessName(command.unit);
  }
  std::vector<std::string> names;
  ParseProcessNames(text, names);
  SplitAmpersandList(text);
  EscapeHtml(text);
  ReadAsDeclaredBody(text);
  ScreenAsHeaders(text);
  // A web-viz data text as the owner's tick parses it.
  Json::Value data;
  ParsePeerJson(text.data(), text.data() + text.size(), data);
}

}  // namespace

void DecodeWebQueryInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DecodeAll(text);
  // The routes decode on a server worker, whose stack is much smaller.
  RunOnWorkerSizedStack([&text] { DecodeAll(text); });
}

}  // namespace WebService
}  // namespace Zorvel
}  // namespace Drel
