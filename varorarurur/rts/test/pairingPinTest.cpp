/*
 * Checks the pairing PIN, the text type that holds it and the suffix of the build id. The PIN
 * cases lay out a temporary system root with or without a command line and a PIN file, then ask a
 * fresh KeyExchange for its PIN and compare the log. The build id test changes the property
 * between reads to show which value is kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "drel/testing/captureLogger.h"
#include "properties/properties.h"
#include "varorarurur/rts/keyExchange.h"
#include "varorarurur/rts/pairingPin.h"
#include "varorarurur/rts/test/rtsTestSupport.h"

using namespace Drel::Varorarurur;

namespace {

// The length is compared first, so pin[0] is read only from a text of the expected length. A
// leading zero is refused as well as a character that is no digit.
bool IsRandomPin(const std::string& pin, size_t digits) {
  if (pin.size() != digits || pin[0] == '0') return false;
  return pin.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

TEST(PairingPin, TestPinOnlyOnADevelopmentRobotWithAWholeFile) {
  struct Case {
    const char* name;
    const char* cmdline;  // nullptr: no command line
    const char* pinFile;  // nullptr: no test-PIN file
    bool allowed;
    const char* pin;      // nullptr: a random PIN
  };
  const Case cases[] = {
      {"8 bytes give the first 6", "console=ttyMSM0 drel.dev quiet\n", "12345678", true, "123456"},
      {"5 bytes give a random PIN", "drel.dev\n", "98765", true, nullptr},
      {"not a development robot", "console=ttyMSM0 quiet\n", "12345678", false, nullptr},
      {"a longer word is not the mark", "xdrel.dev drel.devel\n", "12345678", false, nullptr},
      {"no test-PIN file", "drel.dev\n", nullptr, false, nullptr},
      {"no command line", nullptr, "12345678", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drel::Testing::ScopedSysRoot root;
    Testing::LogLines logs;
    if (c.cmdline) root.WriteFile("/proc/cmdline", c.cmdline);
    if (c.pinFile) root.WriteFile("/factory/ble_pairing_pin", c.pinFile);
    EXPECT_EQ(IsTestPinAllowed(), c.allowed);

    const SecretText pin = KeyExchange(6).GetPin();
    if (c.pin) {
      EXPECT_EQ(pin.Text(), std::string(c.pin, 6));
    } else {
      EXPECT_TRUE(IsRandomPin(pin.Text(), 6)) << pin.Text();
    }
    EXPECT_EQ(logs.Has("Test pin file exists."), c.allowed);
    // True for the five-byte file alone: the mark and the file are both there, but the PIN still
    // has to be a random one.
    const bool shortFile = c.allowed && c.pin == nullptr;
    EXPECT_EQ(logs.Has("Error reading test pin file. File [" + root.Path("/factory/ble_pairing_pin", false) +
                       "] has contents of size [5] but was expecting at least [6] bytes."),
              shortFile);
    // Holds for the random PINs as well as for the one from the file.
    for (const std::string& line : logs.Lines()) {
      EXPECT_EQ(line.find(pin.Text()), std::string::npos) << "the PIN is never logged";
    }
  }
}

TEST(PairingPin, RandomDigitStrings) {
  // Lengths outside 1 to 9 give an empty text, not a shortened PIN.
  EXPECT_EQ(GeneratePin(0), "");
  EXPECT_EQ(GeneratePin(10), "");
  for (unsigned digits : {1u, 6u, 9u}) {
    for (int i = 0; i < 200; ++i) {
      const std::string pin = GeneratePin(digits);
      ASSERT_TRUE(IsRandomPin(pin, digits)) << pin;
    }
  }
}

TEST(PairingPin, SecretTextIsWipedWhenMovedFrom) {
  SecretText pin("123456", 6);
  SecretText moved(std::move(pin));
  EXPECT_EQ(moved.Text(), "123456");
  // Reading the source after the move is intended: the move must leave it empty, so that the PIN
  // has one holder.
  EXPECT_TRUE(pin.empty());
  SecretText assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.Text(), "123456");
  EXPECT_TRUE(moved.empty());
}

// The only test here that asks SysState, which reads the command line once per
// process.
TEST(BuildIdText, DevelopmentRobotsCarryTheSuffix) {
  Drel::Testing::ScopedSysRoot root;
  root.WriteFile("/proc/cmdline", "console=ttyMSM0 drel.dev\n");
  BuildId empty;
  // With no property set, the id consists of the suffix alone.
  EXPECT_EQ(empty.GetBuildIdString(), "-dreldev");
  ASSERT_EQ(property_set("ro.build.id", "2.0.1.6076"), 0);
  BuildId set;
  EXPECT_EQ(set.GetBuildIdString(), "2.0.1.6076-dreldev");
  ASSERT_EQ(property_set("ro.build.id", "other"), 0);
  EXPECT_EQ(set.GetBuildIdString(), "2.0.1.6076-dreldev");  // kept once read
}
