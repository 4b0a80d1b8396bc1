/*
 * Checks the packed and JSON forms of the Request and Response unions. Packed, a union is a tag
 * byte followed by its member, and texts carry a two-byte length, low byte first. Unpack returns
 * the number of bytes it used, or 0 when it refuses the input. In JSON the member's fields sit
 * beside a "type" that names the tag.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <vector>

#include "drel/testing/packedBytes.h"
#include "voro/requestResponse.h"

using namespace Drel::Zorvel::VoroTest;

using Drel::Testing::Packed;

TEST(GeneratedRequestResponse, TwoBytePrefixesAndTags) {
  FetchRequest fetch;
  fetch.fileName = "/tmp/a.gz";  // 9 bytes
  const Request request = Request::Createfetch(fetch);
  EXPECT_EQ(Packed(request), (std::vector<uint8_t>{0, 9, 0, '/', 't', 'm', 'p', '/', 'a', '.', 'g', 'z'}));

  ErrorResponse error;
  error.err = FetchError::ErrorConnecting;
  // The 1 is the tag of err and the 0 is the value of ErrorConnecting.
  EXPECT_EQ(Packed(Response::Createerr(error)), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(Packed(Request::Createfetch(FetchRequest{})), (std::vector<uint8_t>{0, 0, 0}));

  Response response;
  const uint8_t unknown[] = {7};
  // An unknown tag is not refused: its one byte is consumed, the value 7 is kept and packs back
  // unchanged, and only its name reads as INVALID.
  EXPECT_EQ(response.Unpack(unknown, sizeof(unknown)), 1u);
  EXPECT_EQ(static_cast<int>(response.GetTag()), 7);
  EXPECT_EQ(Packed(response), (std::vector<uint8_t>{7}));
  EXPECT_STREQ(ResponseTagToString(response.GetTag()), "INVALID");

  // An upload over an error replaces the member; a cut one is refused.
  const uint8_t upload[] = {0, 2, 0, 'o', 'k'};
  EXPECT_EQ(response.Unpack(upload, sizeof(upload)), 5u);
  EXPECT_EQ(response.Get_fetch().url, "ok");
  // Four bytes leave one letter where the length promises two.
  EXPECT_EQ(response.Unpack(upload, 4), 0u);
  EXPECT_EQ(response.Unpack(upload, 0), 0u);
  // After the refused inputs the earlier fetch is gone: the tag is INVALID, and the size is the
  // tag byte alone.
  EXPECT_EQ(response.GetTag(), ResponseTag::INVALID);
  EXPECT_EQ(response.Size(), 1u);
}

TEST(GeneratedRequestResponse, JsonForms) {
  FetchRequest fetch;
  fetch.fileName = "log.txt";
  const Json::Value json = Request::Createfetch(fetch).GetJSON();
  EXPECT_EQ(json["type"].asString(), "fetch");
  EXPECT_EQ(json["fileName"].asString(), "log.txt");
  EXPECT_TRUE(Request().GetJSON().isNull());

  Request request;
  EXPECT_TRUE(request.SetFromJSON(json));
  EXPECT_EQ(request.Get_fetch().fileName, "log.txt");

  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"type": "fetch"})", true},  // a missing member stays as it is
      {R"({"type": "INVALID"})", true},
      {R"({"fileName": "x"})", false},
      {R"({"type": "other"})", false},
      {R"({"type": "fetch", "fileName": {"nested": 1}})", false},
      {R"([1, 2])", false},
  };
  for (const Case& c : cases) {
    Json::Value value;
    // Asserted, so that a false below comes from SetFromJSON and not from text that failed to
    // parse.
    ASSERT_TRUE(Json::Reader().parse(c.json, value)) << c.json;
    EXPECT_EQ(request.SetFromJSON(value), c.ok) << c.json;
  }

  Response response;
  Json::Value error;
  error["type"] = "err";
  // Enum values travel in JSON by name, and an unknown name fails the whole call.
  error["err"] = "ErrorConnecting";
  EXPECT_TRUE(response.SetFromJSON(error));
  EXPECT_EQ(response.GetTag(), ResponseTag::err);
  EXPECT_EQ(response.GetJSON()["err"].asString(), "ErrorConnecting");
  error["err"] = "NoSuchError";
  EXPECT_FALSE(response.SetFromJSON(error));
}

TEST(GeneratedRequestResponse, VersionHashes) {
  EXPECT_EQ(std::string(FetchRequestVersionHashStr).size(), 32u);
  EXPECT_STRNE(FetchRequestVersionHashStr, FetchResponseVersionHashStr);
  // Two hex digits and the closing NUL: the text form must begin with the first byte of the array
  // form, in lower case.
  char hex[3];
  snprintf(hex, sizeof(hex), "%02x", FetchRequestVersionHash[0]);
  EXPECT_EQ(std::string(FetchRequestVersionHashStr).substr(0, 2), hex);
}
