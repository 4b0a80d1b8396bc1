/*
 * Pins the byte format of the RTS messages, which nest up to three unions: the top level, the
 * protocol version and the message itself. The helpers wrap a member in those unions, read the
 * tags back at each level and build the matching prefix bytes. The tests then compare sizes, bytes
 * and tags with values written by hand, and sweep each tag of versions 1 to 5 through unpack,
 * pack, copy and move. Unpack returns how much it consumed even for cut input, while Pack returns
 * 0 when a field is too long for its length prefix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drel/testing/packedBytes.h"
#include "voro/externalComms.h"

using namespace Drel::Zorvel::ExternalComms;
using Drel::Testing::Packed;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Cat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The parentheses matter: braces would ask for a list of two elements instead of count copies of
// value.
Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// Wraps a member in the version 5 union, then in RtsConnection, then in the top-level message.
// Each layer adds one tag byte, so the packed form starts with 4, 5 and the member's tag.
template <typename Member>
ExternalCommsMessage V5(const Member& member) {
  return ExternalCommsMessage(RtsConnection(RtsConnection_5(member)));
}

template <typename Member>
ExternalCommsMessage V4(const Member& member) {
  return ExternalCommsMessage(RtsConnection(RtsConnection_4(member)));
}

template <typename Member>
ExternalCommsMessage V2(const Member& member) {
  return ExternalCommsMessage(RtsConnection(RtsConnection_2(member)));
}

// Gives the raw version byte even when no member belongs to it, so 0, 1 or 255 can come back; -1
// means that the top level holds something other than RtsConnection.
int VersionTag(const ExternalCommsMessage& message) {
  if (message.GetTag() != ExternalCommsMessageTag::RtsConnection) return -1;
  return static_cast<int>(message.Get_RtsConnection().GetTag());
}

// The tag of the innermost union, -1 when the message has none.
int MessageTag(const ExternalCommsMessage& message) {
  // Version 1 sits directly under the top-level tag 1, without the version byte that the later
  // versions have.
  if (message.GetTag() == ExternalCommsMessageTag::RtsConnection_1) {
    return static_cast<int>(message.Get_RtsConnection_1().GetTag());
  }
  // Taken before the tag is known to match. When it does not, VersionTag gives -1 and the
  // reference stays unused.
  const RtsConnection& connection = message.Get_RtsConnection();
  switch (VersionTag(message)) {
    case 2: return static_cast<int>(connection.Get_RtsConnection_2().GetTag());
    case 3: return static_cast<int>(connection.Get_RtsConnection_3().GetTag());
    case 4: return static_cast<int>(connection.Get_RtsConnection_4().GetTag());
    case 5: return static_cast<int>(connection.Get_RtsConnection_5().GetTag());
    default: return -1;
  }
}

// A version other than 1 to 4 is looked up as version 5. A tag that the version lacks gives
// "INVALID", not null.
const char* TagName(int version, uint8_t tag) {
  switch (version) {
    case 1: return RtsConnection_1TagToString(static_cast<RtsConnection_1Tag>(tag));
    case 2: return RtsConnection_2TagToString(static_cast<RtsConnection_2Tag>(tag));
    case 3: return RtsConnection_3TagToString(static_cast<RtsConnection_3Tag>(tag));
    case 4: return RtsConnection_4TagToString(static_cast<RtsConnection_4Tag>(tag));
    default: return RtsConnection_5TagToString(static_cast<RtsConnection_5Tag>(tag));
  }
}

// The first bytes of a message of the version and tag, as a client sends it.
Bytes Prefix(int version, uint8_t tag) {
  // Two bytes for version 1 and three for the others: tag 18 is 1, 18 in version 1 and 4, 5, 18 in
  // version 5.
  return version == 1 ? Bytes{1, tag} : Bytes{4, static_cast<uint8_t>(version), tag};
}

// Each byte equals its index, so a key copied with an offset or in the wrong order does not
// compare equal.
std::array<uint8_t, 32> CountingKey() {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

// Holds what Size() claims, what Pack really returned and the number worked out by hand. Comparing
// both with the third catches an error that Size() and Pack share.
struct SizeCase {
  const char* name;
  size_t size;
  size_t packed;
  size_t expected;
};

template <typename Message>
SizeCase Sized(const char* name, const Message& message, size_t expected) {
  // Far more room than the messages in the table need, so the packed count depends on the message
  // and not on the buffer.
  VORO::SafeMessageBuffer buffer(70000);
  return {name, message.Size(), message.Pack(buffer), expected};
}

}  // namespace

TEST(ExternalComms, UnpackEdgeCases) {
  struct Case {
    const char* name;
    Bytes bytes;
    // What Unpack returns: the bytes consumed, which for cut input includes the part that could
    // still be read.
    size_t read;
    // The expected tag at each of the three levels. 255 is the INVALID tag of a union that read
    // nothing; -1 stands for a level that the message does not have.
    int top;
    int version;
    int message;
  };
  // A number is read whole or not at all: the cut challenge consumes its 3 tag bytes and leaves
  // the two bytes of its four-byte number. Texts and lists keep what arrived: the url claims 9
  // bytes and gets 2, so 3 + 1 + 2 = 6 are consumed, and the list claims 65535 texts and gets one,
  // so 3 + 2 + 2 = 7. A tag without a member is kept as its number, and reading stops right behind
  // it.
  const Case cases[] = {
      {"connection request of version 5", Cat({4, 5, 1}, Repeat(0xAB, 32)), 35, 4, 5, 1},
      {"tag 36 lies beyond version 5", {4, 5, 0x24}, 3, 4, 5, 36},
      {"tag 27 is unknown in version 2", {4, 2, 0x1B, 1, 0}, 3, 4, 2, 27},
      {"tag 27 is a Wi-Fi forget request in version 3", {4, 3, 0x1B, 1, 0}, 5, 4, 3, 27},
      {"challenge cut after 5 of its 7 bytes", {4, 5, 4, 0x78, 0x56}, 3, 4, 5, 4},
      {"no bytes at all", {}, 0, 255, -1, -1},
      {"top-level Error reads nothing more", {0, 9, 9}, 1, 0, -1, -1},
      {"version 1 sits at the top", {1, 0x12, 3}, 3, 1, -1, 18},
      {"version byte 1 is no member", {4, 1, 0x12, 3}, 2, 4, 1, -1},
      {"version byte 0 is Error", {4, 0, 1}, 2, 4, 0, -1},
      {"trailing bytes are left unread", {4, 5, 0x12, 3, 0xEE}, 4, 4, 5, 18},
      {"a text length beyond the bytes", {4, 5, 0x0E, 9, 'a', 'b'}, 6, 4, 5, 14},
      {"a list count beyond the bytes", {4, 4, 0x15, 0xFF, 0xFF, 1, 'k'}, 7, 4, 4, 21},
      {"a top-level tag between members", {2, 5, 1}, 1, 2, -1, -1},
      {"only the top-level tag", {4}, 1, 4, 255, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new message for each case, so that the tags checked below cannot stem from the case
    // before.
    ExternalCommsMessage message;
    EXPECT_EQ(message.Unpack(c.bytes.data(), c.bytes.size()), c.read);
    EXPECT_EQ(static_cast<int>(message.GetTag()), c.top);
    EXPECT_EQ(VersionTag(message), c.version);
    EXPECT_EQ(MessageTag(message), c.message);
  }

  ExternalCommsMessage message;
  message.Unpack(cases[0].bytes.data(), cases[0].bytes.size());
  EXPECT_EQ(message.Size(), 35u);
  // The last byte of the key, which shows that all 32 were read.
  EXPECT_EQ(message.Get_RtsConnection().Get_RtsConnection_5().Get_RtsConnRequest().publicKey[31], 0xAB);
  // This is why the same bytes consume 3 in version 2 and 5 in version 3 in the table above: only
  // version 3 has a member to read for tag 27.
  EXPECT_STREQ(TagName(2, 27), "INVALID");
  EXPECT_STREQ(TagName(3, 27), "RtsWifiForgetRequest");

  // Picked by position in the table, as are cases 0 and 12; a row inserted above them shifts these
  // indexes.
  const Case& text = cases[11];
  message.Unpack(text.bytes.data(), text.bytes.size());
  EXPECT_EQ(message.Get_RtsConnection().Get_RtsConnection_5().Get_RtsOtaUpdateRequest().url, "ab");
  const Case& list = cases[12];
  message.Unpack(list.bytes.data(), list.bytes.size());
  EXPECT_EQ(message.Get_RtsConnection().Get_RtsConnection_4().Get_RtsSshRequest().sshAuthorizedKeys,
            std::vector<std::string>{"k"});
}

TEST(ExternalComms, PackedSizes) {
  RtsOtaUpdateRequest longestUrl;
  longestUrl.url.assign(255, 'u');
  RtsCloudSessionRequest_5 longToken;
  // Longer than 255, so it packs only because this field has a two-byte length.
  longToken.sessionToken.assign(300, 't');
  RtsConnRequest request;
  request.publicKey = CountingKey();

  // Default members show the fixed part of each layout. RtsFileDownload is one byte, three
  // four-byte numbers and a two-byte length: 1 + 12 + 2 = 15. An empty text still costs its length
  // prefix, and a version's Error or an empty message costs its tag byte.
  const SizeCase cases[] = {
      Sized("RtsConnRequest", RtsConnRequest{}, 32),
      Sized("RtsConnResponse", RtsConnResponse{}, 33),
      Sized("RtsNonceMessage", RtsNonceMessage{}, 48),
      Sized("RtsChallengeMessage", RtsChallengeMessage{}, 4),
      Sized("RtsWifiIpResponse", RtsWifiIpResponse{}, 22),
      Sized("RtsOtaUpdateResponse", RtsOtaUpdateResponse{}, 17),
      Sized("RtsAck", RtsAck{}, 1),
      Sized("RtsWifiAccessPointRequest", RtsWifiAccessPointRequest{}, 1),
      Sized("RtsLogResponse", RtsLogResponse{}, 5),
      Sized("RtsChallengeSuccessMessage", RtsChallengeSuccessMessage{}, 0),
      Sized("empty RtsStatusResponse_5", RtsStatusResponse_5{}, 10),
      Sized("RtsWifiScanResponse_3 without results", RtsWifiScanResponse_3{}, 2),
      Sized("RtsFileDownload with an empty chunk", RtsFileDownload{}, 15),
      Sized("string8 of 255 bytes", longestUrl, 256),
      Sized("300-byte session token", longToken, 2 + 300 + 1 + 1),
      Sized("whole version 5 connection request", V5(request), 35),
      Sized("Error of a version", RtsConnection_5::CreateError(), 1),
      Sized("empty message", ExternalCommsMessage{}, 1),
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.size, c.expected);
    EXPECT_EQ(c.packed, c.expected);
  }
}

TEST(ExternalComms, TooLongForItsPrefixIsRefused) {
  RtsOtaUpdateRequest url;
  // The smallest length that a one-byte prefix cannot hold; cut to eight bits it would read as 0.
  // The 65536 below is the same limit for two-byte prefixes.
  url.url.assign(256, 'u');
  RtsWifiScanResponse_3 scan;
  scan.scanResult.resize(256);
  RtsCloudSessionRequest_5 cloud;
  cloud.sessionToken.assign(300, 't');
  // The token fits its two-byte length, so the name beside it is the only field that can cause the
  // refusal.
  cloud.clientName.assign(256, 'c');
  // The text that is too long comes second, so the check has to reach past the first element of
  // the list.
  RtsSshRequest ssh({"fine", std::string(256, 'k')});
  RtsFileDownload chunk;
  chunk.fileChunk.resize(65536);
  RtsLogRequest filters;
  filters.filter.resize(65536);

  const std::pair<const char*, ExternalCommsMessage> cases[] = {
      {"string8 of 256 bytes", V5(url)},
      {"list8 of 256 results", V5(scan)},
      {"string8 beside a long string16", V5(cloud)},
      {"string8 inside a list16", V4(ssh)},
      {"bytes16 of 65536 bytes", V2(chunk)},
      {"list16 of 65536 texts", V4(filters)},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    // Leaves spare room, so a result of 0 cannot come from a buffer that is too small.
    VORO::SafeMessageBuffer buffer(message.Size() + 16);
    EXPECT_EQ(message.Pack(buffer), 0u);
    // Not even the leading tags may stay in the buffer, or a peer would see the start of a message
    // that was refused.
    EXPECT_EQ(buffer.GetBytesWritten(), 0u);
  }
  VORO::SafeMessageBuffer buffer(512);
  // A member packed on its own, without the unions around it, refuses as well.
  EXPECT_EQ(url.Pack(buffer), 0u);

  // At the limits they pack, the count as its full value.
  scan.scanResult.resize(255);
  // Three tag bytes, the status and the count, then 255 empty results of 5 bytes each: 3 + 2 +
  // 1275 = 1280. Index 4 is the count, right behind the status.
  const Bytes packed = Packed(V5(scan));
  ASSERT_EQ(packed.size(), 3u + 2u + 255u * 5u);
  EXPECT_EQ(packed[4], 255);
  // With the name back at 255 bytes the message packs whole, although the token is still 300 bytes
  // long.
  cloud.clientName.resize(255);
  EXPECT_EQ(Packed(V5(cloud)).size(), V5(cloud).Size());
}

TEST(ExternalComms, PackStopsWhereTheBufferEnds) {
  RtsWifiConnectRequest request("6869", "secret", 15, 3, true);
  const ExternalCommsMessage message = V5(request);
  // The password needs 1 + 6 bytes and one is left, so not even its length is written. Unlike a
  // field too long for its prefix, a short buffer gives a partial count and not 0; a caller has to
  // compare it with Size() to notice.
  VORO::SafeMessageBuffer buffer(9);
  // 04 05 06, then "6869" with its length (5 bytes); the password does not fit.
  EXPECT_EQ(message.Pack(buffer), 8u);
}

TEST(ExternalComms, ByteLayouts) {
  RtsWifiScanResponse_3 scan;
  scan.scanResult.push_back(RtsWifiScanResult_3(3, 0xD0, "hi", true, false));
  const std::array<uint8_t, 32> key = CountingKey();
  // Numbers go out low byte first, so 0x1234 is 34 12, and a bool is one byte, 0 or 1. Most short
  // texts have a one-byte length, while the json text of the proxy response has two: 2, 0. The
  // scan row reads as status 0, count 1, then one result: 3, D0, the length 2 with "hi", 1 and 0.
  // In the ssh row a two-byte count comes first and each text then has its own one-byte length.
  const std::pair<ExternalCommsMessage, Bytes> cases[] = {
      {V5(RtsConnResponse(RtsConnType::Reconnection, CountingKey())),
       Cat({4, 5, 2, 1}, Bytes(key.begin(), key.end()))},
      {V5(RtsWifiConnectRequest("6869", "pw", 15, 3, true)),
       {4, 5, 6, 4, '6', '8', '6', '9', 2, 'p', 'w', 15, 3, 1}},
      {V5(RtsSdkProxyResponse("id", 0x1234, "json", "{}")),
       {4, 5, 0x23, 2, 'i', 'd', 0x34, 0x12, 4, 'j', 's', 'o', 'n', 2, 0, '{', '}'}},
      {V5(RtsOtaUpdateResponse(2, 0x0102030405060708u, 0x1122334455667788u)),
       {4, 5, 0x0F, 2, 8, 7, 6, 5, 4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {V5(scan), {4, 5, 0x0D, 0, 1, 3, 0xD0, 2, 'h', 'i', 1, 0}},
      {V4(RtsSshRequest({"a", "bc"})), {4, 4, 0x15, 2, 0, 1, 'a', 2, 'b', 'c'}},
      {V2(RtsFileDownload(1, 7, 2, 3, {0xAA, 0xBB})),
       {4, 2, 0x1A, 1, 7, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0xAA, 0xBB}},
      {V5(RtsStatusResponse_5("", 1, true, 2, 3, "v1", "", false, true, true)),
       {4, 5, 0x0B, 0, 1, 1, 2, 3, 2, 'v', '1', 0, 0, 1, 1}},
      {V4(RtsResponse(RtsResponseCode::UnsupportedRequest, "no")), {4, 4, 0x21, 1, 0, 2, 0, 'n', 'o'}},
      {V5(RtsCloudSessionResponse(true, RtsCloudStatus::AuthorizedAsPrimary, "g")),
       {4, 5, 0x1E, 1, 4, 1, 0, 'g'}},
      {V5(RtsChallengeMessage(0xFFFFFFFFu)), {4, 5, 4, 0xFF, 0xFF, 0xFF, 0xFF}},
      {ExternalCommsMessage(RtsConnection_1(RtsAck(3))), {1, 0x12, 3}},
  };
  // Checks both directions against the same bytes, so an error that Pack and Unpack share cannot
  // cancel out.
  for (const auto& [message, bytes] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(Packed(message), bytes);
    ExternalCommsMessage unpacked;
    EXPECT_EQ(unpacked.Unpack(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(unpacked, message);
  }
}

TEST(ExternalComms, TagTablesOfEachVersion) {
  // Tag, then the member in versions 1 to 5 ("" where the version lacks it).
  struct Row {
    uint8_t tag;
    // Indexed by version - 1.
    const char* names[5];
  };
  // A tag alone does not fix the layout: 11 stands for five different status responses, and 29
  // changes its member in version 5. Later versions only add tags at the end, so the empty names
  // stand at the left of a row. Row 36 lies beyond all five versions.
  const Row rows[] = {
      {0, {"Error", "Error", "Error", "Error", "Error"}},
      {1, {"RtsConnRequest", "RtsConnRequest", "RtsConnRequest", "RtsConnRequest", "RtsConnRequest"}},
      {2, {"RtsConnResponse", "RtsConnResponse", "RtsConnResponse", "RtsConnResponse", "RtsConnResponse"}},
      {3, {"RtsNonceMessage", "RtsNonceMessage", "RtsNonceMessage", "RtsNonceMessage", "RtsNonceMessage"}},
      {4, {"RtsChallengeMessage", "RtsChallengeMessage", "RtsChallengeMessage", "RtsChallengeMessage",
           "RtsChallengeMessage"}},
      {5, {"RtsChallengeSuccessMessage", "RtsChallengeSuccessMessage", "RtsChallengeSuccessMessage",
           "RtsChallengeSuccessMessage", "RtsChallengeSuccessMessage"}},
      {6, {"RtsWifiConnectRequest", "RtsWifiConnectRequest", "RtsWifiConnectRequest", "RtsWifiConnectRequest",
           "RtsWifiConnectRequest"}},
      {7, {"RtsWifiConnectResponse", "RtsWifiConnectResponse", "RtsWifiConnectResponse_3",
           "RtsWifiConnectResponse_3", "RtsWifiConnectResponse_3"}},
      {8, {"RtsWifiIpRequest", "RtsWifiIpRequest", "RtsWifiIpRequest", "RtsWifiIpRequest", "RtsWifiIpRequest"}},
      {9, {"RtsWifiIpResponse", "RtsWifiIpResponse", "RtsWifiIpResponse", "RtsWifiIpResponse",
           "RtsWifiIpResponse"}},
      {10, {"RtsStatusRequest", "RtsStatusRequest", "RtsStatusRequest", "RtsStatusRequest", "RtsStatusRequest"}},
      {11, {"RtsStatusResponse", "RtsStatusResponse_2", "RtsStatusResponse_3", "RtsStatusResponse_4",
            "RtsStatusResponse_5"}},
      {12, {"RtsWifiScanRequest", "RtsWifiScanRequest", "RtsWifiScanRequest", "RtsWifiScanRequest",
            "RtsWifiScanRequest"}},
      {13, {"RtsWifiScanResponse", "RtsWifiScanResponse_2", "RtsWifiScanResponse_3", "RtsWifiScanResponse_3",
            "RtsWifiScanResponse_3"}},
      {14, {"RtsOtaUpdateRequest", "RtsOtaUpdateRequest", "RtsOtaUpdateRequest", "RtsOtaUpdateRequest",
            "RtsOtaUpdateRequest"}},
      {15, {"RtsOtaUpdateResponse", "RtsOtaUpdateResponse", "RtsOtaUpdateResponse", "RtsOtaUpdateResponse",
            "RtsOtaUpdateResponse"}},
      {16, {"RtsCancelPairing", "RtsCancelPairing", "RtsCancelPairing", "RtsCancelPairing", "RtsCancelPairing"}},
      {17, {"RtsForceDisconnect", "RtsForceDisconnect", "RtsForceDisconnect", "RtsForceDisconnect",
            "RtsForceDisconnect"}},
      {18, {"RtsAck", "RtsAck", "RtsAck", "RtsAck", "RtsAck"}},
      {19, {"RtsWifiAccessPointRequest", "RtsWifiAccessPointRequest", "RtsWifiAccessPointRequest",
            "RtsWifiAccessPointRequest", "RtsWifiAccessPointRequest"}},
      {20, {"RtsWifiAccessPointResponse", "RtsWifiAccessPointResponse", "RtsWifiAccessPointResponse",
            "RtsWifiAccessPointResponse", "RtsWifiAccessPointResponse"}},
      {21, {"RtsSshRequest", "RtsSshRequest", "RtsSshRequest", "RtsSshRequest", "RtsSshRequest"}},
      {22, {"RtsSshResponse", "RtsSshResponse", "RtsSshResponse", "RtsSshResponse", "RtsSshResponse"}},
      {23, {"", "RtsOtaCancelRequest", "RtsOtaCancelRequest", "RtsOtaCancelRequest", "RtsOtaCancelRequest"}},
      {24, {"", "RtsLogRequest", "RtsLogRequest", "RtsLogRequest", "RtsLogRequest"}},
      {25, {"", "RtsLogResponse", "RtsLogResponse", "RtsLogResponse", "RtsLogResponse"}},
      {26, {"", "RtsFileDownload", "RtsFileDownload", "RtsFileDownload", "RtsFileDownload"}},
      {27, {"", "", "RtsWifiForgetRequest", "RtsWifiForgetRequest", "RtsWifiForgetRequest"}},
      {28, {"", "", "RtsWifiForgetResponse", "RtsWifiForgetResponse", "RtsWifiForgetResponse"}},
      {29, {"", "", "RtsCloudSessionRequest", "RtsCloudSessionRequest", "RtsCloudSessionRequest_5"}},
      {30, {"", "", "RtsCloudSessionResponse", "RtsCloudSessionResponse", "RtsCloudSessionResponse"}},
      {31, {"", "", "", "RtsAppConnectionIdRequest", "RtsAppConnectionIdRequest"}},
      {32, {"", "", "", "RtsAppConnectionIdResponse", "RtsAppConnectionIdResponse"}},
      {33, {"", "", "", "RtsResponse", "RtsResponse"}},
      {34, {"", "", "", "", "RtsSdkProxyRequest"}},
      {35, {"", "", "", "", "RtsSdkProxyResponse"}},
      {36, {"", "", "", "", ""}},
  };
  for (const Row& row : rows) {
    for (int version = 1; version <= 5; ++version) {
      // An empty name starts with the terminating zero, which tests false and selects the text for
      // a missing tag.
      const std::string expected = row.names[version - 1][0] ? row.names[version - 1] : "INVALID";
      EXPECT_EQ(TagName(version, row.tag), expected) << "tag " << int(row.tag) << " of version " << version;
    }
  }
  // These must equal the last row in which each version has a name.
  EXPECT_EQ(RtsConnection_1::kHighestTag, 22);
  EXPECT_EQ(RtsConnection_2::kHighestTag, 26);
  EXPECT_EQ(RtsConnection_3::kHighestTag, 30);
  EXPECT_EQ(RtsConnection_4::kHighestTag, 33);
  EXPECT_EQ(RtsConnection_5::kHighestTag, 35);
}

// Every tag of every version, read from bytes that give each text, list and
// block a length of 1 or 257: what was read packs back to the same bytes, and
// copies and moves compare equal.
TEST(ExternalComms, EveryMessageOfEveryVersionRoundTrips) {
  // Indexed by version - 1, with the same values as the kHighestTag constants.
  const uint8_t highest[] = {22, 26, 30, 33, 35};
  for (int version = 1; version <= 5; ++version) {
    // Goes one past the highest tag, to cover a tag that has no member as well.
    for (int tag = 0; tag <= highest[version - 1] + 1; ++tag) {
      SCOPED_TRACE(std::string(TagName(version, tag)) + " of version " + std::to_string(version));
      // The filler has to outlast the longest message. An ssh request in version 5 reads a count
      // of 0x0101 = 257 and then 257 texts of 1 + 1 bytes: 3 + 2 + 514 = 519.
      const Bytes bytes = Cat(Prefix(version, tag), Repeat(1, 2000));
      ExternalCommsMessage message;
      const size_t read = message.Unpack(bytes.data(), bytes.size());
      // Stops here if the filler ran out, since the message would then be cut and the checks below
      // would prove nothing.
      ASSERT_LT(read, bytes.size());
      EXPECT_EQ(read, message.Size());
      EXPECT_EQ(MessageTag(message), tag);
      EXPECT_EQ(Packed(message), Bytes(bytes.begin(), bytes.begin() + read));

      ExternalCommsMessage other;
      // The same tag with zeros in place of the ones: lengths, counts and numbers become 0, so the
      // message differs as soon as it has a field.
      const Bytes zeros = Cat(Prefix(version, tag), Repeat(0, 2000));
      other.Unpack(zeros.data(), zeros.size());
      // With no field behind the prefix the two messages are equal, which holds for members such
      // as RtsChallengeSuccessMessage and for the tag past the end.
      const bool hasFields = read > Prefix(version, tag).size();
      EXPECT_EQ(other != message, hasFields);

      if (tag > highest[version - 1]) continue;  // copies make such a tag INVALID
      const ExternalCommsMessage copy(message);
      EXPECT_EQ(copy, message);
      // The target still holds the message read from zeros, so the assignment has to replace a
      // live member.
      other = copy;
      EXPECT_EQ(other, message);
      ExternalCommsMessage moved(std::move(other));
      EXPECT_EQ(moved, message);
      // The moved-from message must not keep a tag for a member it has given away.
      EXPECT_EQ(other.GetTag(), ExternalCommsMessageTag::INVALID);
    }
  }
}

TEST(ExternalComms, CopiesMovesAndRepeatedUnpacks) {
  RtsConnection_5 beyond;
  const uint8_t tag36[] = {36};
  EXPECT_EQ(beyond.Unpack(tag36, 1), 1u);
  EXPECT_EQ(static_cast<int>(beyond.GetTag()), 36);
  EXPECT_EQ(beyond.Size(), 1u);
  // Copying a tag above the highest one gives INVALID, while the source keeps its 36. Packing such
  // a copy would therefore not give back the byte that was read.
  EXPECT_EQ(RtsConnection_5(beyond).GetTag(), RtsConnection_5Tag::INVALID);
  EXPECT_EQ(static_cast<int>(beyond.GetTag()), 36);

  RtsConnection version1;  // a tag within the range that has no member is kept
  const uint8_t one[] = {1};
  version1.Unpack(one, 1);
  // Filled by assignment, not by the copy constructor that the check on tag 36 uses.
  RtsConnection keptCopy;
  keptCopy = version1;
  EXPECT_EQ(static_cast<int>(keptCopy.GetTag()), 1);
  EXPECT_EQ(RtsConnection(RtsConnection::CreateError()).GetTag(), RtsConnectionTag::Error);

  RtsConnection_5 moveSource(RtsChallengeMessage(41));
  RtsConnection_5 moveTarget;
  // Moves by assignment; the round trip test above moves by construction.
  moveTarget = std::move(moveSource);
  EXPECT_EQ(moveTarget.Get_RtsChallengeMessage().number, 41u);
  EXPECT_EQ(moveSource.GetTag(), RtsConnection_5Tag::INVALID);
  EXPECT_EQ(moveSource.Size(), 1u);
  moveTarget.ClearCurrent();
  EXPECT_EQ(moveTarget.GetTag(), RtsConnection_5Tag::INVALID);
  // Asking for a member that is no longer held gives a default one, so the 41 must not show
  // through.
  EXPECT_EQ(moveTarget.Get_RtsChallengeMessage().number, 0u);

  // A second, shorter message of the same tag keeps nothing of the first.
  RtsWifiScanResponse_3 scan(5, {RtsWifiScanResult_3(1, 2, "ab", true, true)});
  RtsConnection_5 held(scan);
  // Holds the tag and the status 7 but no count. Two bytes are consumed, and the list must come
  // out empty instead of keeping "ab" from the message before.
  const uint8_t cut[] = {0x0D, 7};
  EXPECT_EQ(held.Unpack(cut, sizeof(cut)), 2u);
  EXPECT_EQ(held.Get_RtsWifiScanResponse_3(), RtsWifiScanResponse_3(7, {}));
  const uint8_t other[] = {0x04, 1, 0, 0, 0};
  held.Unpack(other, sizeof(other));
  // Reading another tag drops the old member: the status 7 is gone as well, and the getter gives a
  // default response.
  EXPECT_EQ(held.Get_RtsWifiScanResponse_3(), RtsWifiScanResponse_3{});
  EXPECT_EQ(held.Get_RtsChallengeMessage().number, 1u);
}

TEST(ExternalComms, EnumNames) {
  EXPECT_STREQ(EnumToString(RtsConnType::Reconnection), "Reconnection");
  EXPECT_STREQ(EnumToString(RtsCloudStatus::Reauthorized), "Reauthorized");
  EXPECT_EQ(static_cast<int>(RtsCloudStatus::Reauthorized), 6);
  EXPECT_STREQ(EnumToString(RtsResponseCode::UnsupportedRequest), "UnsupportedRequest");
  // EnumToString gives null for a value without a name, unlike the tag functions, which give
  // "INVALID"; a caller has to check before printing.
  EXPECT_EQ(EnumToString(static_cast<RtsConnType>(9)), nullptr);
}
