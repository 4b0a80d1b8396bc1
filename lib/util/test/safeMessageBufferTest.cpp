/*
 * Writes fields into a buffer and reads them back through a second one over the same bytes, then
 * tries prefixes and sizes that do not fit. Reads and writes keep separate positions, and the
 * tests check these after failures as well as the results. Strict reads go back to where they
 * began, while partial reads take what is there and report the shortfall.
 */
#include <gtest/gtest.h>

#include "drel/util/voro/safeMessageBuffer.h"

TEST(SafeMessageBuffer, RoundTripsFieldsLittleEndian) {
  VORO::SafeMessageBuffer out(32);
  EXPECT_TRUE(out.Write<uint16_t>(0x1234));
  EXPECT_TRUE(out.Write(true));
  EXPECT_TRUE(out.WritePString<uint8_t>("hi"));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_TRUE((out.WritePVector<uint16_t, int16_t>({-1, 2})));
  // Two for the number, one for the bool, 1 + 2 for the text and 2 + 2 * 2 for the vector: 12 of
  // the 32 bytes.
  EXPECT_EQ(out.GetBytesWritten(), 2u + 1u + 3u + 6u);
  EXPECT_EQ(out.GetBuffer()[0], 0x34);
  EXPECT_EQ(out.GetBuffer()[1], 0x12);

  // Borrows the memory of out, which stays its owner. Passing the written length instead of 32
  // keeps reads out of the unused tail.
  VORO::SafeMessageBuffer in(const_cast<uint8_t*>(out.GetBuffer()), out.GetBytesWritten(), false);
  uint16_t number = 0;
  bool flag = false;
  std::string text;
  std::vector<int16_t> samples;
  EXPECT_TRUE(in.Read(number));
  EXPECT_TRUE(in.Read(flag));
  EXPECT_TRUE(in.ReadPString<uint8_t>(text));
  EXPECT_TRUE(in.ReadPVector<uint16_t>(samples));
  EXPECT_EQ(number, 0x1234);
  EXPECT_TRUE(flag);
  EXPECT_EQ(text, "hi");
  EXPECT_EQ(samples, (std::vector<int16_t>{-1, 2}));
  EXPECT_EQ(in.GetBytesRead(), out.GetBytesWritten());
}

TEST(SafeMessageBuffer, ShortReadsAndWritesFailWithoutMoving) {
  uint8_t bytes[4] = {5, 'a', 'b', 0};
  VORO::SafeMessageBuffer in(bytes, sizeof(bytes), false);
  std::string text;
  EXPECT_FALSE(in.ReadPString<uint8_t>(text));  // announces 5 bytes, 3 remain
  EXPECT_EQ(in.GetBytesRead(), 0u);
  uint32_t word = 0;
  // Takes all four bytes, which works only because the failed text read also gave back its length
  // byte.
  EXPECT_TRUE(in.Read(word));
  EXPECT_FALSE(in.Read(word));
  uint8_t byte = 0;
  EXPECT_FALSE(in.ReadBytes(&byte, 1));
  EXPECT_EQ(in.GetBytesRead(), 4u);

  uint8_t lying[3] = {0xFF, 0xFF, 1};
  VORO::SafeMessageBuffer vec(lying, sizeof(lying), false);
  std::vector<uint16_t> values;
  // The prefix announces 65535 values and one byte remains, 1 / 2 = 0 whole ones. The count is
  // checked before the vector is resized, so a false prefix causes no large allocation.
  EXPECT_FALSE((vec.ReadPVector<uint16_t>(values)));
  EXPECT_EQ(vec.GetBytesRead(), 0u);

  VORO::SafeMessageBuffer small(3);
  // Needs 1 + 3 = 4 bytes and has 3. The room is checked before the prefix is written, so no lone
  // length byte stays behind.
  EXPECT_FALSE(small.WritePString<uint8_t>("abc"));
  EXPECT_EQ(small.GetBytesWritten(), 0u);
  // Refused by the prefix type before the room matters: uint8_t counts to 255.
  EXPECT_FALSE(small.WritePString<uint8_t>(std::string(300, 'x')));
  EXPECT_FALSE(small.Write<uint32_t>(1));
  EXPECT_TRUE(small.Write<uint16_t>(1));

  // A null pointer must count as an empty buffer, whatever size comes with it.
  VORO::SafeMessageBuffer empty(nullptr, 100, false);
  EXPECT_FALSE(empty.Read(byte));
  EXPECT_FALSE(empty.Write(byte));
}

TEST(SafeMessageBuffer, PartialReadsKeepWhatArrivedAndReportTheShortfall) {
  // A text that claims 5 bytes with only 2 behind it, then an array that
  // claims 3 samples with one and a half behind it.
  uint8_t bytes[] = {5, 'a', 'b'};
  VORO::SafeMessageBuffer text(bytes, sizeof(bytes), false);
  std::string got = "old";
  EXPECT_FALSE(text.ReadPStringPartial<uint8_t>(got));
  EXPECT_EQ(got, "ab");
  EXPECT_EQ(text.RemainingToRead(), 0u);

  uint8_t samples[] = {3, 0, 0x01, 0x02, 0x03};
  VORO::SafeMessageBuffer array(samples, sizeof(samples), false);
  std::vector<int16_t> values{9, 9, 9, 9};
  EXPECT_FALSE((array.ReadPVectorPartial<uint16_t>(values)));
  // Three bytes follow the prefix, 3 / 2 = 1 whole sample: 0x01 then 0x02, low byte first,
  // replacing the four old values.
  EXPECT_EQ(values, (std::vector<int16_t>{0x0201}));
  EXPECT_EQ(array.RemainingToRead(), 1u);  // the half sample is not taken

  VORO::SafeMessageBuffer empty(nullptr, 0, false);
  // There is not even a prefix, yet the "ab" from before has to be cleared.
  EXPECT_FALSE(empty.ReadPStringPartial<uint16_t>(got));
  EXPECT_TRUE(got.empty());

  uint8_t whole[] = {2, 0, 'o', 'k'};
  VORO::SafeMessageBuffer complete(whole, sizeof(whole), false);
  EXPECT_TRUE(complete.ReadPStringPartial<uint16_t>(got));
  EXPECT_EQ(got, "ok");
}
