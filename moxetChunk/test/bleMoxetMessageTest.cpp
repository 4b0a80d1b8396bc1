/*
 * Checks the chunk layout against literal flag values and sizes, then the refusals. The first test
 * passes each length from 1 to 127 from a sender object to a receiver object, so splitting,
 * appending and joining are tested against each other. The others offer oversized, empty and null
 * messages and hand-made chunks in wrong orders, and look at the state left behind.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "bleMoxetMessage.h"

using Drel::Moxet::BLEMoxetMessage;
using Chunk = std::array<uint8_t, BLEMoxetMessage::kChunkSize>;

namespace {

std::vector<uint8_t> Message(unsigned size) {
  std::vector<uint8_t> message(size);
  // The step of 7 is odd, so the byte values repeat only after 256 positions and a swapped or
  // shifted chunk shows up in the comparison.
  for (unsigned i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
  return message;
}

// A chunk with the given flags; a first chunk carries length in byte 0.
Chunk MakeChunk(uint8_t flags, uint8_t length = 0) {
  Chunk chunk{};
  for (unsigned i = 0; i < 16; ++i) chunk[i] = static_cast<uint8_t>(0xA0 + i);
  // Without the first flag, byte 0 is ordinary data: it keeps its filler and the length argument
  // has no effect.
  if (flags & BLEMoxetMessage::kFlagFirst) chunk[0] = length;
  chunk[16] = flags;
  return chunk;
}

}  // namespace

TEST(BLEMoxetMessage, EveryLengthSplitsWithItsFlagsAndJoinsBackEqual) {
  for (unsigned size = 1; size <= 127; ++size) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, encrypted " << encrypted);
      const std::vector<uint8_t> message = Message(size);
      BLEMoxetMessage sender;
      // 15 bytes fit beside the length byte in one chunk; 16 bytes give 1 + 16 / 16 = 2 chunks and
      // 127 give 1 + 127 / 16 = 8.
      const unsigned expectedChunks = size <= 15 ? 1 : 1 + (size - 15 + 15) / 16;
      ASSERT_EQ(expectedChunks, sender.ChunkifyMessage(message.data(), size, encrypted));

      BLEMoxetMessage receiver;
      const uint8_t enc = encrypted ? 4 : 0;
      for (unsigned i = 0; i < expectedChunks; ++i) {
        const uint8_t* chunk = sender.GetChunk(i);
        ASSERT_NE(nullptr, chunk);
        const uint8_t flags = static_cast<uint8_t>((i == 0 ? 1 : 0) | (i + 1 == expectedChunks ? 2 : 0) | enc);
        EXPECT_EQ(flags, chunk[16]) << "chunk " << i;
        if (i == 0) {
          EXPECT_EQ(size, chunk[0]);
        }
        // Asked before each append, so the message must become complete with its last chunk and
        // not earlier.
        EXPECT_FALSE(receiver.IsMessageComplete());
        ASSERT_TRUE(receiver.AppendChunk(chunk, 17)) << "chunk " << i;
      }
      EXPECT_EQ(nullptr, sender.GetChunk(expectedChunks));
      EXPECT_TRUE(receiver.IsMessageComplete());

      std::vector<uint8_t> out(127, 0xEE);
      const uint8_t length = receiver.DechunkifyMessage(out.data(), static_cast<unsigned>(out.size()));
      if (encrypted) {
        // Encrypted chunks are accepted and counted as complete like others; only the joining
        // refuses them.
        EXPECT_EQ(0u, length);
      } else {
        ASSERT_EQ(size, length);
        EXPECT_EQ(message, std::vector<uint8_t>(out.begin(), out.begin() + size));
        EXPECT_EQ(0u, receiver.DechunkifyMessage(out.data(), size - 1)) << "output too small";
      }
    }
  }
}

TEST(BLEMoxetMessage, ChunkifyRefusesWhatDoesNotFit) {
  const std::vector<uint8_t> message = Message(200);
  BLEMoxetMessage chunker;
  // An accepted message comes first so that the refusal below has chunks to clear.
  ASSERT_EQ(1u, chunker.ChunkifyMessage(message.data(), 3, false));
  EXPECT_EQ(0u, chunker.ChunkifyMessage(message.data(), 128, false));
  EXPECT_EQ(0u, chunker.GetNumChunks()) << "a refused message leaves no chunks behind";
  EXPECT_EQ(0u, chunker.ChunkifyMessage(message.data(), 0, false));
  EXPECT_EQ(0u, chunker.ChunkifyMessage(nullptr, 10, false));
  uint8_t out[127];
  EXPECT_EQ(0u, chunker.DechunkifyMessage(out, sizeof(out)));
}

TEST(BLEMoxetMessage, ChunksOutOfOrderOrTooManyAreRefused) {
  struct Step {
    Chunk chunk;
    bool accepted;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool complete;
  };
  // Flags are 1 for first, 2 for last and 3 for both. Length 40 needs three chunks, 20 needs two
  // and 10 needs one. The second case goes on with a middle chunk to show that a refusal leaves
  // the receiver usable. In the full eight no accepted chunk has the last flag, so the array is
  // full but the message is not complete.
  const Case cases[] = {
      {"a middle chunk first", {{MakeChunk(0), false}, {MakeChunk(2), false}}, false},
      {"a second first chunk", {{MakeChunk(1, 40), true}, {MakeChunk(1, 40), false}, {MakeChunk(0), true}}, false},
      {"after the last chunk", {{MakeChunk(3, 10), true}, {MakeChunk(0), false}, {MakeChunk(2), false}}, true},
      {"more than the length needs", {{MakeChunk(1, 20), true}, {MakeChunk(0), true}, {MakeChunk(2), false}}, false},
      {"the full eight",
       {{MakeChunk(1, 127), true}, {MakeChunk(0), true}, {MakeChunk(0), true}, {MakeChunk(0), true},
        {MakeChunk(0), true}, {MakeChunk(0), true}, {MakeChunk(0), true}, {MakeChunk(0), true},
        {MakeChunk(2), false}},
       false},
      {"length 0", {{MakeChunk(3, 0), false}}, false},
      {"length 128", {{MakeChunk(3, 128), false}}, false},
  };
  for (const Case& c : cases) {
    BLEMoxetMessage receiver;
    size_t i = 0;
    for (const Step& step : c.steps) {
      EXPECT_EQ(step.accepted, receiver.AppendChunk(step.chunk.data(), 17)) << c.what << ", step " << i++;
    }
    EXPECT_EQ(c.complete, receiver.IsMessageComplete()) << c.what;
  }

  BLEMoxetMessage receiver;
  const Chunk first = MakeChunk(1, 40);
  EXPECT_FALSE(receiver.AppendChunk(nullptr, 17));
  EXPECT_FALSE(receiver.AppendChunk(first.data(), 16));
  EXPECT_FALSE(receiver.AppendChunk(first.data(), 18));
  // Accepted after three refusals, which shows that none of them changed the receiver.
  ASSERT_TRUE(receiver.AppendChunk(first.data(), 17));
  ASSERT_TRUE(receiver.AppendChunk(MakeChunk(0).data(), 17));
  uint8_t out[127];
  EXPECT_EQ(0u, receiver.DechunkifyMessage(out, sizeof(out))) << "40 bytes need three chunks";
  EXPECT_EQ(0u, receiver.DechunkifyMessage(nullptr, 127));
}
