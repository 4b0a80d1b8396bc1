/*
 * Pins the wire format of the cloud microphone messages by packing them, comparing the result with
 * bytes written out by hand, and unpacking those same bytes again. Packing uses a buffer sized by
 * Size(), unpacking a heap block of the input's exact length. The later tests take the edges:
 * input cut short, tags without a member, fields too long for their length prefix, and what moving
 * or clearing leaves behind. Pack and Unpack return 0 to refuse, yet a refused Unpack may already
 * have filled part of the message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "voro/cloudMic.h"

using namespace Drel::Zorvel::CloudMic;

namespace {

// Trims the buffer to the count Pack returns, so a refused pack comes out as an empty vector and
// not as a run of zero bytes.
std::vector<uint8_t> Packed(const Message& message) {
  std::vector<uint8_t> bytes(message.Size());
  const size_t written = message.Pack(bytes.data(), bytes.size());
  bytes.resize(written);
  return bytes;
}

// Unpacks from a heap block of exactly the given bytes, so that any read past
// them is caught.
size_t UnpackExact(Message& message, const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
  // An empty vector may give a null data(), which memcpy must not receive even for a length of 0.
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  return message.Unpack(exact.get(), bytes.size());
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

TEST(CloudMicMessage, EachMemberPacksToItsBytesAndBack) {
  StreamStart start;
  start.mode = static_cast<StreamType>(2);
  start.locale = "en-US";
  start.noLogging = true;

  Audio audio;
  // The samples run from -20000 to 20863, so both signs occur, and the step of 257 changes the low
  // and the high byte together.
  for (int i = 0; i < 160; ++i) audio.data.push_back(static_cast<int16_t>(i * 257 - 20000));
  // Tag 1, then the number of samples, not of bytes, low byte first: 160 is A0 00.
  std::vector<uint8_t> audioBytes{0x01, 0xA0, 0x00};
  for (int16_t sample : audio.data) {
    audioBytes.push_back(static_cast<uint8_t>(sample & 0xFF));
    // The cast makes the shift work on the 16-bit pattern of a negative sample: -20000 is 0xB1E0
    // and goes out as E0 B1.
    audioBytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(sample) >> 8) & 0xFF));
  }

  ConnectionResult result;
  result.connectionCode = 3;
  result.status = "ok";
  result.numPackets = 9;
  result.expectedPackets = 10;

  AudioFile file;
  file.path = "/data/mic/a.wav";

  CloudMessage9 nine;
  nine.text1 = "a";
  // 300 does not fit one byte; this text has a two-byte length, 0x012C, sent as 2C 01. The empty
  // text3 still sends its length, 00 00.
  nine.text2 = std::string(300, 'b');
  nine.text3 = "";

  CloudMessage10 ten;
  ten.value = 0x42;
  ten.text = "xy";

  CloudMessage11 eleven;
  eleven.text = "z";

  struct Case {
    // Labels failures and is also the text expected from MessageTagToString, so it must match the
    // tag's name exactly.
    const char* what;
    Message message;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"streamStart", Message::CreatestreamStart(start),
       Join({{0x00, 0x02, 0x05}, Bytes("en-US"), {0x00, 0x01}})},
      {"audio", Message::Createaudio(audio), audioBytes},
      {"streamEnd", Message::CreatestreamEnd({}), {0x02}},
      {"requestConnectionStatus", Message::CreaterequestConnectionStatus({}), {0x03}},
      {"stopSignal", Message::CreatestopSignal({}), {0x04}},
      {"fakeTrigger", Message::CreatefakeTrigger({}), {0x05}},
      {"cloudSignal6", Message::CreatecloudSignal6({}), {0x06}},
      {"connectionResult", Message::CreateconnectionResult(result), {0x07, 0x03, 0x02, 'o', 'k', 0x09, 0x0A}},
      {"audioFile", Message::CreateaudioFile(file), Join({{0x08, 15}, Bytes("/data/mic/a.wav")})},
      {"cloudMessage9", Message::CreatecloudMessage9(nine),
       Join({{0x09, 0x01, 'a', 0x2C, 0x01}, Bytes(std::string(300, 'b')), {0x00, 0x00}})},
      {"cloudMessage10", Message::CreatecloudMessage10(ten), {0x0A, 0x42, 0x02, 'x', 'y'}},
      {"cloudMessage11", Message::CreatecloudMessage11(eleven), {0x0B, 0x01, 'z'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.message.Size(), c.bytes.size()) << c.what;
    EXPECT_EQ(Packed(c.message), c.bytes) << c.what;
    Message back;
    EXPECT_EQ(UnpackExact(back, c.bytes), c.bytes.size()) << c.what;
    EXPECT_EQ(back, c.message) << c.what;
    EXPECT_STREQ(MessageTagToString(back.GetTag()), c.what);

    // Every shorter prefix of a message with fields is refused, and nothing
    // is read past it.
    for (size_t length = 1; length < c.bytes.size(); ++length) {
      Message cut;
      EXPECT_EQ(UnpackExact(cut, std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + length)), 0u)
          << c.what << " cut to " << length;
    }
  }
  // One tag byte, two count bytes and 160 samples of two bytes: 3 + 320 = 323.
  EXPECT_EQ(Packed(Message::Createaudio(audio)).size(), 323u);
}

TEST(CloudMicMessage, ShortAndLyingBuffersAreRefusedAndKeepWhatArrived) {
  Message message;
  // The text claims 5 bytes and 2 arrive; the two counts never arrive.
  EXPECT_EQ(UnpackExact(message, {0x07, 0x00, 0x05, 'a', 'b'}), 0u);
  // The refused message still holds its tag and whatever was read before the end, so a caller has
  // to go by the returned 0 and not by the tag.
  EXPECT_EQ(message.GetTag(), MessageTag::connectionResult);
  EXPECT_EQ(message.Get_connectionResult().connectionCode, 0);
  EXPECT_EQ(message.Get_connectionResult().status, "ab");
  EXPECT_EQ(message.Get_connectionResult().numPackets, 0);
  EXPECT_EQ(message.Get_connectionResult().expectedPackets, 0);

  // An audio block that claims 65535 samples and carries three bytes.
  EXPECT_EQ(UnpackExact(message, {0x01, 0xFF, 0xFF, 0x01, 0x02, 0x03}), 0u);
  // The bytes 01 02 make one whole sample, 0x0201; the lone 03 is half a sample and is dropped.
  EXPECT_EQ(message.Get_audio().data, (std::vector<int16_t>{0x0201}));

  // The message still held audio here; empty input replaces that with INVALID, whose size is the
  // tag byte alone.
  EXPECT_EQ(UnpackExact(message, {}), 0u);
  EXPECT_EQ(message.GetTag(), MessageTag::INVALID);
  EXPECT_EQ(message.Size(), 1u);
}

TEST(CloudMicMessage, TagsWithoutMembersCarryNoFields) {
  Message message;
  EXPECT_EQ(UnpackExact(message, {0x04}), 1u);
  EXPECT_EQ(message.GetTag(), MessageTag::stopSignal);

  // An unknown tag is consumed alone and kept as its number, so it packs back to the same byte
  // although its text is "INVALID".
  EXPECT_EQ(UnpackExact(message, {0x0C, 0x01, 0x02}), 1u);
  EXPECT_EQ(static_cast<int>(message.GetTag()), 12);
  EXPECT_EQ(message.Size(), 1u);
  EXPECT_EQ(Packed(message), (std::vector<uint8_t>{0x0C}));
  EXPECT_STREQ(MessageTagToString(message.GetTag()), "INVALID");
  // Asking for a member that is not held gives an empty one.
  EXPECT_TRUE(message.Get_audioFile().path.empty());
}

TEST(CloudMicMessage, PackRefusesWhatCannotBeSentWhole) {
  AudioFile file;
  file.path = std::string(256, 'p');  // one byte more than its length prefix counts
  Message tooLong = Message::CreateaudioFile(file);
  std::vector<uint8_t> room(1024);
  EXPECT_EQ(tooLong.Pack(room.data(), room.size()), 0u);

  file.path = "/tmp/x.wav";
  Message fits = Message::CreateaudioFile(file);
  // One byte too little room gives 0, not a count of the part that would fit.
  EXPECT_EQ(fits.Pack(room.data(), fits.Size() - 1), 0u);
  EXPECT_EQ(fits.Pack(room.data(), fits.Size()), fits.Size());
}

TEST(CloudMicMessage, MovingLeavesTheSourceEmpty) {
  AudioFile file;
  file.path = "a";
  Message source = Message::CreateaudioFile(file);
  Message target(std::move(source));
  EXPECT_EQ(target.Get_audioFile().path, "a");
  EXPECT_EQ(source.GetTag(), MessageTag::INVALID);  // NOLINT(bugprone-use-after-move)

  Message copy = target;
  EXPECT_EQ(copy, target);
  copy.ClearCurrent();
  // The two differ only if clearing the copy left the target's member in place, so this also shows
  // that they share no state.
  EXPECT_NE(copy, target);
  EXPECT_EQ(copy.GetTag(), MessageTag::INVALID);
}
