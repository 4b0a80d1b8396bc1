// Local sounds that the alerts and notifications agents play from the device.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <utility>

namespace alexaClientSDK {

// Opens a new stream of one sound each time it is called.
using AudioSource = std::function<std::unique_ptr<std::istream>()>;

class AlertsAudioFactoryInterface {
 public:
  virtual ~AlertsAudioFactoryInterface() = default;
  virtual AudioSource alarmDefault() const = 0;
  virtual AudioSource alarmShort() const = 0;
  virtual AudioSource timerDefault() const = 0;
  virtual AudioSource timerShort() const = 0;
  virtual AudioSource reminderDefault() const = 0;
  virtual AudioSource reminderShort() const = 0;
};

class NotificationsAudioFactoryInterface {
 public:
  virtual ~NotificationsAudioFactoryInterface() = default;
  virtual AudioSource notificationDefault() const = 0;
};

class CommunicationsAudioFactoryInterface {
 public:
  virtual ~CommunicationsAudioFactoryInterface() = default;
  virtual AudioSource callConnectedRingtone() const = 0;
};

class AudioFactoryInterface {
 public:
  virtual ~AudioFactoryInterface() = default;
  virtual std::shared_ptr<AlertsAudioFactoryInterface> alerts() const = 0;
  virtual std::shared_ptr<NotificationsAudioFactoryInterface> notifications() const = 0;
  virtual std::shared_ptr<CommunicationsAudioFactoryInterface> communications() const = 0;
};

}  // namespace alexaClientSDK

namespace alexaClientSDK {

// The device's built-in sounds: tone patterns encoded as MP3 when the
// library is built. Each kind of alert has a default and a short sound that
// differ; every call of an accessor's function opens a new stream.
class AudioFactory : public AudioFactoryInterface {
 public:
  AudioFactory();
  std::shared_ptr<AlertsAudioFactoryInterface> alerts() const override;
  std::shared_ptr<NotificationsAudioFactoryInterface> notifications() const override;
  std::shared_ptr<CommunicationsAudioFactoryInterface> communications() const override;

 private:
  std::shared_ptr<AlertsAudioFactoryInterface> _alerts;
  std::shared_ptr<NotificationsAudioFactoryInterface> _notifications;
  std::shared_ptr<CommunicationsAudioFactoryInterface> _communications;
};

}  // namespace alexaClientSDK
