// Everything a voice client is made with, as the bring-up makes it: the SDK's
// configuration and storages in a folder, the sign-in, the capabilities
// delegate, four test media players, the microphone stream with its input,
// and an observer that keeps what it heard. For tests and fuzzers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alexaClientSDK/audioFactory.h"
#include "alexaClientSDK/auth.h"
#include "alexaClientSDK/capabilities.h"
#include "alexaClientSDK/storage.h"
#include "animProcess/alexa/alexaAudioInput.h"
#include "animProcess/alexa/alexaClient.h"
#include "animProcess/alexa/alexaObserver.h"
#include "testMediaPlayer.h"

namespace Drel {
namespace Zorvel {

class AlexaClientRig {
 public:
  // endpoint: the voice service; folder: where the databases go.
  AlexaClientRig(const std::string& endpoint, const std::string& folder);
  ~AlexaClientRig();
  AlexaClientRig(const AlexaClientRig&) = delete;
  AlexaClientRig& operator=(const AlexaClientRig&) = delete;

  bool Ready() const { return _ready; }
  std::shared_ptr<AlexaClient> CreateClient(int32_t firmwareVersion = 1);
  // The client observes the delegate and publishes; true once connected.
  bool Connect(const std::shared_ptr<AlexaClient>& client, std::chrono::milliseconds limit);

  // The last sign-in code the observer was given ("" while none).
  std::string LastCode();
  // What the observer passed on, as "logout", "dialog N", ... (main-loop side).
  std::vector<std::string> ObserverCalls();

  // Releases every part the rig holds for a client (players, delegate,
  // monitor, observer), so that nothing of a released client stays owned.
  void ReleaseAll();

  // "SendAlexaDirective" through the console, the text as its one argument;
  // the console's answer.
  static std::string SendDirectiveThroughConsole(const std::string& directive);

  static constexpr size_t kMicrophoneWords = 16000 * 10;

  std::shared_ptr<alexaClientSDK::CustomerDataManager> customerData;
  std::shared_ptr<alexaClientSDK::DeviceInfo> deviceInfo;
  std::shared_ptr<AlexaObserver> observer;
  std::shared_ptr<alexaClientSDK::SQLiteCBLAuthDelegateStorage> authStorage;
  std::shared_ptr<alexaClientSDK::CBLAuthDelegate> authDelegate;
  std::shared_ptr<alexaClientSDK::CapabilitiesDelegate> capabilitiesDelegate;
  std::shared_ptr<alexaClientSDK::SQLiteMessageStorage> messageStorage;
  std::shared_ptr<alexaClientSDK::SQLiteAlertStorage> alertStorage;
  std::shared_ptr<alexaClientSDK::SQLiteNotificationsStorage> notificationsStorage;
  std::shared_ptr<alexaClientSDK::SQLiteSettingStorage> settingsStorage;
  std::shared_ptr<alexaClientSDK::SQLiteDeviceSettingStorage> deviceSettingStorage;
  std::shared_ptr<alexaClientSDK::testing::TestMediaPlayer> speechPlayer, alertsPlayer, audioPlayer,
      notificationsPlayer;
  std::shared_ptr<alexaClientSDK::InternetConnectionMonitor> internetMonitor;
  std::shared_ptr<alexaClientSDK::SharedDataStream> microphoneStream;
  std::shared_ptr<AlexaAudioInput> microphone;
  alexaClientSDK::AudioProvider audioProvider;

 private:
  std::shared_ptr<alexaClientSDK::AudioFactoryInterface> _audioFactory;
  bool _ready = false;
  std::mutex _mutex;
  std::string _lastCode;
  std::vector<std::string> _observerCalls;
};

}  // namespace Zorvel
}  // namespace Drel
