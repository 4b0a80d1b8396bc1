/*
 * Pins the wire bytes, JSON forms and version hashes of the log collector messages, in which a
 * one-byte tag selects the message packed behind it. A failure here means that the format itself
 * has changed.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <cctype>
#include <vector>

#include "drel/testing/packedBytes.h"
#include "voro/logCollector.h"

using namespace Drel::Zorvel::LogCollector;

using Drel::Testing::Packed;

TEST(LogCollectorMessages, WireFormOfRequestsAndResponses) {
  UploadRequest upload;
  upload.logFileName = "/tmp/a.gz";
  // Tag 0 selects upload, then comes the name's length as two bytes, low byte first (9, 0), then
  // the nine characters with no terminator.
  EXPECT_EQ((std::vector<uint8_t>{0, 9, 0, '/', 't', 'm', 'p', '/', 'a', '.', 'g', 'z'}),
            Packed(LogCollectorRequest::Createupload(upload)));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), Packed(LogCollectorRequest::Createupload(UploadRequest{})));

  LogCollectorErrorResponse error;
  error.err = LogCollectorError::ErrorConnecting;
  // Tag 1 selects err, and ErrorConnecting packs as the single byte 0.
  EXPECT_EQ((std::vector<uint8_t>{1, 0}), Packed(LogCollectorResponse::Createerr(error)));

  // An empty datagram is an INVALID message of one byte.
  const LogCollectorRequest empty(nullptr, 0);
  EXPECT_EQ(LogCollectorRequestTag::INVALID, empty.GetTag());
  EXPECT_EQ(1u, empty.Size());

  const uint8_t unknown[] = {7};
  // A tag outside the known set is kept as read and packs back to the same single byte; its name
  // falls back to INVALID.
  LogCollectorResponse response(unknown, sizeof(unknown));
  EXPECT_EQ(7, static_cast<int>(response.GetTag()));
  EXPECT_EQ(std::vector<uint8_t>{7}, Packed(response));
  EXPECT_STREQ("INVALID", LogCollectorResponseTagToString(response.GetTag()));
  EXPECT_STREQ("err", LogCollectorResponseTagToString(LogCollectorResponseTag::err));
  EXPECT_STREQ("ErrorConnecting", EnumToString(LogCollectorError::ErrorConnecting));
  EXPECT_EQ(nullptr, EnumToString(static_cast<LogCollectorError>(3)));

  const uint8_t link[] = {0, 4, 0, 'h', 't', 't', 'p'};
  // Unpacking replaces the unknown tag and returns the bytes used: 1 for the tag, 2 for the length
  // and 4 for the text, 7 in all.
  ASSERT_EQ(sizeof(link), response.Unpack(link, sizeof(link)));
  EXPECT_EQ("http", response.Get_upload().logUrl);
  EXPECT_NE(LogCollectorResponse::Createerr(error), response);
}

TEST(LogCollectorMessages, JsonFormsAndVersionHashes) {
  Json::Value json;
  json["type"] = "upload";
  LogCollectorRequest request;
  // The type picks the member; the absent logFileName stays empty and is no error.
  ASSERT_TRUE(request.SetFromJSON(json));
  EXPECT_EQ(LogCollectorRequestTag::upload, request.GetTag());
  EXPECT_EQ("", request.Get_upload().logFileName);

  LogCollectorErrorResponse error;
  EXPECT_EQ("ErrorConnecting", LogCollectorResponse::Createerr(error).GetJSON()["err"].asString());
  EXPECT_EQ("err", LogCollectorResponse::Createerr(error).GetJSON()["type"].asString());

  for (const char* hash : {LogCollectorErrorVersionHashStr, UploadRequestVersionHashStr, UploadResponseVersionHashStr,
                           LogCollectorErrorResponseVersionHashStr, LogCollectorRequestVersionHashStr,
                           LogCollectorResponseVersionHashStr}) {
    const std::string text = hash;
    ASSERT_EQ(32u, text.size());
    for (const char c : text) EXPECT_TRUE(isdigit(c) || (c >= 'a' && c <= 'f')) << text;
  }
  EXPECT_STRNE(LogCollectorRequestVersionHashStr, LogCollectorResponseVersionHashStr);
}
