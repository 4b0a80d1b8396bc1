/*
 * Checks the ring that holds MP3 bytes between reading and decoding. A table of steps writes,
 * reads and advances while the test keeps its own copy of the accepted bytes, and at the end both
 * sequences must agree. The sizes are chosen around the capacity, so that the data fills the ring,
 * is refused or wraps. A second test covers requests for more than is stored.
 */
#include "animProcess/alexa/media/mp3RingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace Drel {
namespace Zorvel {
namespace {

constexpr size_t kCapacity = Mp3RingBuffer::kCapacity;

// The values run on from 255 to 0, so start can be carried over from one block to the next.
std::vector<uint8_t> Counting(size_t n, uint8_t start) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), start);
  return bytes;
}

// Each case writes, reads and advances in turn; what comes out must be what
// went in, in order, in one piece however the ring has wrapped.
TEST(Mp3RingBuffer, WritesAllOrNothingAndReadsWrappedBytesInOnePiece) {
  struct Step {
    size_t write;     // bytes to write (0: none)
    size_t written;   // what Write gives
    size_t consume;   // bytes to read and advance (0: none)
    size_t used;      // used afterwards
    size_t piece = 0; // the contiguous size before consuming (0: not checked)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the third case the second write starts at 60000: 5536 bytes reach the end of the ring and
  // 4464 go to its start, yet all 10000 must be readable as one piece. In the fourth, 5536 bytes
  // end exactly at the end and 14464 follow at the start, which makes one piece of 20000.
  const Case cases[] = {
      {"100 bytes into 80 free write nothing",
       {{kCapacity - 80, kCapacity - 80, 0, kCapacity - 80}, {100, 0, 0, kCapacity - 80}, {80, 80, 0, kCapacity}}},
      {"exactly the free space fills it", {{kCapacity, kCapacity, 0, kCapacity}, {1, 0, kCapacity, 0}}},
      {"a write across the end is read in one piece through the mirror",
       {{60000, 60000, 60000, 0}, {10000, 10000, 10000, 0, 10000}, {16000, 16000, 16000, 0, 16000}}},
      {"bytes written at the start are readable behind the end",
       {{60000, 60000, 60000, 0}, {5536, 5536, 0, 5536}, {14464, 14464, 20000, 0, 20000}}},
      {"reads and writes interleave around the ring",
       {{40000, 40000, 30000, 10000}, {40000, 40000, 45000, 5000}, {50000, 50000, 55000, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mp3RingBuffer ring;
    std::vector<uint8_t> in, out;
    uint8_t next = 0;
    for (const Step& step : c.steps) {
      if (step.write != 0) {
        const std::vector<uint8_t> bytes = Counting(step.write, next);
        ASSERT_EQ(ring.Write(bytes.data(), bytes.size()), step.written);
        if (step.written != 0) {
          in.insert(in.end(), bytes.begin(), bytes.end());
          // Moves on only after an accepted write, so the stored bytes count up without a gap, and
          // a lost, repeated or swapped block shows up in the comparison.
          next = static_cast<uint8_t>(next + step.write);
        }
      }
      if (step.piece != 0) EXPECT_EQ(ring.GetContiguousReadSize(), step.piece);
      // Takes as much as the ring offers in one piece and repeats for the rest. The check for a
      // piece above 0 keeps a ring that runs dry from looping forever.
      for (size_t left = step.consume; left > 0;) {
        const size_t piece = std::min(left, ring.GetContiguousReadSize());
        ASSERT_GT(piece, 0u);
        const uint8_t* data = ring.GetReadPointer(piece);
        ASSERT_NE(data, nullptr);
        out.insert(out.end(), data, data + piece);
        ASSERT_TRUE(ring.AdvanceReadIndex(piece));
        left -= piece;
      }
      EXPECT_EQ(ring.GetUsedSize(), step.used);
    }
    // A case may leave bytes in the ring, so only the part that was read out is compared.
    in.resize(out.size());
    EXPECT_EQ(out, in);
  }
}

TEST(Mp3RingBuffer, ReadingPastWhatIsUsedFailsAndResetEmpties) {
  Mp3RingBuffer ring;
  EXPECT_EQ(ring.GetContiguousReadSize(), 0u);
  EXPECT_EQ(ring.GetReadPointer(1), nullptr);
  const std::vector<uint8_t> bytes = Counting(100, 0);
  ASSERT_EQ(ring.Write(bytes.data(), bytes.size()), 100u);
  EXPECT_EQ(ring.GetReadPointer(101), nullptr);
  EXPECT_FALSE(ring.AdvanceReadIndex(101));
  // The refused advance must leave the 100 bytes in place.
  EXPECT_EQ(ring.GetUsedSize(), 100u);
  ring.Reset();
  EXPECT_EQ(ring.GetUsedSize(), 0u);
  EXPECT_EQ(ring.GetFreeSize(), kCapacity);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
