/*
 * Serves the built-in sounds as functions that open in-memory streams. Each factory method passes
 * a fixed name to sound(), which searches the sound table and returns a function bound to the
 * match. AudioFactory creates one object per sound family and shares it with its callers.
 */
#include "alexaClientSDK/audioFactory.h"

#include <cstring>
#include <sstream>

#include "builtinSounds.h"

namespace alexaClientSDK {
namespace {

// A function that opens a new stream of the named sound each time.
AudioSource sound(const char* name) {
  for (size_t i = 0; i < builtinSounds::kSoundCount; ++i) {
    const auto& entry = builtinSounds::kSounds[i];
    if (std::strcmp(entry.name, name) != 0) continue;
    // The table record is captured by value, so the function does not depend on the loop's
    // reference. Passing the size explicitly keeps zero bytes within the audio from cutting the
    // string short.
    return [entry]() -> std::unique_ptr<std::istream> {
      return std::make_unique<std::istringstream>(
          std::string(reinterpret_cast<const char*>(entry.bytes), entry.size), std::ios::binary);
    };
  }
  // An unknown name still yields a callable function, but the stream it returns is null, so
  // callers must check the stream.
  return [] { return std::unique_ptr<std::istream>(); };
}

class AlertsSounds : public AlertsAudioFactoryInterface {
 public:
  AudioSource alarmDefault() const override { return sound("alarm"); }
  AudioSource alarmShort() const override { return sound("alarm_short"); }
  AudioSource timerDefault() const override { return sound("timer"); }
  AudioSource timerShort() const override { return sound("timer_short"); }
  AudioSource reminderDefault() const override { return sound("reminder"); }
  AudioSource reminderShort() const override { return sound("reminder_short"); }
};

class NotificationsSounds : public NotificationsAudioFactoryInterface {
 public:
  AudioSource notificationDefault() const override { return sound("notification"); }
};

class CommunicationsSounds : public CommunicationsAudioFactoryInterface {
 public:
  AudioSource callConnectedRingtone() const override { return sound("ringtone"); }
};

}  // namespace

AudioFactory::AudioFactory()
    : _alerts(std::make_shared<AlertsSounds>()),
      _notifications(std::make_shared<NotificationsSounds>()),
      _communications(std::make_shared<CommunicationsSounds>()) {}

std::shared_ptr<AlertsAudioFactoryInterface> AudioFactory::alerts() const { return _alerts; }
std::shared_ptr<NotificationsAudioFactoryInterface> AudioFactory::notifications() const { return _notifications; }
std::shared_ptr<CommunicationsAudioFactoryInterface> AudioFactory::communications() const { return _communications; }

}  // namespace alexaClientSDK
