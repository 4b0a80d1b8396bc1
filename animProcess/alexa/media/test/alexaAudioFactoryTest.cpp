/*
 * Compares the sounds of AlexaAudioFactory with those of the SDK's own factory, byte for byte.
 * Each sound is read to its end into a string. Since a missing sound reads as an empty string, the
 * SDK's bytes are first asserted to be non-empty; otherwise two missing sounds would pass as
 * equal.
 */
#include "animProcess/alexa/media/alexaAudioFactory.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace Drel {
namespace Zorvel {
namespace {

// Calling the source opens a stream, and the iterators copy it unformatted, so whitespace and zero
// bytes in the audio are kept.
std::string Bytes(const alexaClientSDK::AudioSource& source) {
  if (!source) return "";
  std::unique_ptr<std::istream> stream = source();
  if (!stream) return "";
  return std::string(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>());
}

// Every alert plays its full-length sound: each short accessor gives the
// default sound of its kind, byte for byte, which differs from the SDK's
// short one.
TEST(AlexaAudioFactory, ShortAlertSoundsAreTheDefaultOnes) {
  AlexaAudioFactory factory;
  alexaClientSDK::AudioFactory sdk;
  auto ours = factory.alerts();
  auto theirs = sdk.alerts();
  using Accessor = alexaClientSDK::AudioSource (alexaClientSDK::AlertsAudioFactoryInterface::*)() const;
  // Member pointers let the same accessor be called on both factories, so each row checks one kind
  // of alert against the SDK.
  struct Case {
    const char* kind;
    Accessor fullLength, shortOne;
  };
  const Case cases[] = {
      {"alarm", &alexaClientSDK::AlertsAudioFactoryInterface::alarmDefault,
       &alexaClientSDK::AlertsAudioFactoryInterface::alarmShort},
      {"timer", &alexaClientSDK::AlertsAudioFactoryInterface::timerDefault,
       &alexaClientSDK::AlertsAudioFactoryInterface::timerShort},
      {"reminder", &alexaClientSDK::AlertsAudioFactoryInterface::reminderDefault,
       &alexaClientSDK::AlertsAudioFactoryInterface::reminderShort},
  };
  for (const Case& c : cases) {
    const std::string sdkDefault = Bytes(((*theirs).*c.fullLength)());
    ASSERT_FALSE(sdkDefault.empty()) << c.kind;
    // If the SDK's two sounds were equal, a factory that merely passed the short one through would
    // also satisfy the last check.
    ASSERT_NE(Bytes(((*theirs).*c.shortOne)()), sdkDefault) << c.kind << ": the SDK's short sound differs";
    EXPECT_EQ(Bytes(((*ours).*c.fullLength)()), sdkDefault) << c.kind;
    EXPECT_EQ(Bytes(((*ours).*c.shortOne)()), sdkDefault) << c.kind;
  }
}

TEST(AlexaAudioFactory, NotificationAndCommunicationSoundsAreTheSdks) {
  AlexaAudioFactory factory;
  alexaClientSDK::AudioFactory sdk;
  const std::string notification = Bytes(sdk.notifications()->notificationDefault());
  const std::string ringtone = Bytes(sdk.communications()->callConnectedRingtone());
  ASSERT_FALSE(notification.empty());
  ASSERT_FALSE(ringtone.empty());
  EXPECT_EQ(Bytes(factory.notifications()->notificationDefault()), notification);
  EXPECT_EQ(Bytes(factory.communications()->callConnectedRingtone()), ringtone);
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
