// What the three backpack lights and the separate system light show. The
// engine asks for lights directly (30) or by trigger (172); over that the
// component raises critical lights of its own (streaming, low battery,
// offline, muted, Alexa notification, charging) by a fixed priority, and it
// keeps the system light in step with pairing, streaming and self-test.
// Every tick it sends the winning lights to the robot body when they change.
//
// Main loop, except the two microphone callbacks, which may come from the
// microphone system's threads and write only atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "animProcess/backpackLights/backpackLightAnimationContainer.h"
#include "voro/enums.h"
#include "voro/voroEnumToStringMap.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

class AnimContext;

class BackpackLightComponent {
 public:
  using TriggerMap = VoroEnumToStringMap<BackpackAnimationTrigger>;
  // The robot's current IP address, read afresh; empty when it has none.
  using IpAddressSource = std::function<std::string()>;

  // Registers the microphone callbacks when the context has a microphone
  // system. Without a context nothing is loaded and nothing registered.
  explicit BackpackLightComponent(AnimContext* context);
  virtual ~BackpackLightComponent();
  BackpackLightComponent(const BackpackLightComponent&) = delete;
  BackpackLightComponent& operator=(const BackpackLightComponent&) = delete;

  // Builds the light animations and takes the trigger map from the data loader.
  virtual void Init();
  // Once per tick, last.
  virtual void Update();

  // Engine messages 30, 172, 171 and 160.
  virtual void SetBackpackLights(const BackpackLightData& lights);
  // A value outside the triggers is refused with a warning naming it.
  virtual void SetBackpackAnimation(uint32_t trigger);
  virtual void SetBatteryStatus(const ProcessLink::SetBatteryStatus& status);
  virtual void SetPairingLight(bool pairing);

  // Flags of other components.
  void SetMuted(bool muted) { _muted = muted; }
  void SetAlexaListening(bool listening) { _alexaListening = listening; }
  void SetAlexaNotification(bool notification) { _alexaNotification = notification; }
  void SetSelfTest(bool running) { _selfTest = running; }
  bool IsSelfTestRunning() const { return _selfTest; }

  // The address the offline check asks for (SysState's Wi-Fi address by
  // default). Set before the first Update.
  void SetIpAddressSource(IpAddressSource source);

 private:
  // What the component itself put on a layer.
  struct Locator {
    int layer = 0;
    std::weak_ptr<const BackpackLightData> data;
  };
  // Written by the microphone callbacks as well: shared with them, so a late
  // callback outlives the component safely.
  struct ConnectionState {
    std::atomic<bool> triggerWordDetected{false};
    std::atomic<bool> cloudStreamOpen{false};
    std::atomic<uint32_t> offlineSince_ms{0};  // 0 while online
    std::atomic<uint32_t> lastOfflineCheck_ms{0};
    IpAddressSource ipAddress;
    void CheckOffline(bool force);
    // The two microphone callbacks.
    void OnTriggerWordDetected();
    void OnStreamUpdated(bool open);
  };

  const BackpackLightData* FindAnimation(BackpackAnimationTrigger trigger) const;
  void StartBackpackAnimationInternal(const BackpackLightData& lights, Locator& locator);
  void StopBackpackAnimationInternal(Locator& locator);
  void UpdateCriticalBackpackLightConfig(bool streaming, bool muted, bool alexaNotification);
  BackpackAnimationTrigger ChooseCriticalTrigger(bool streaming, bool muted, bool alexaNotification) const;
  void UpdateSystemLight(bool streaming);
  std::shared_ptr<const BackpackLightData> Winner() const;
  void SendBackpackLights(const BackpackLightData& lights);
  void SendBackpackLights(BackpackAnimationTrigger trigger);

  AnimContext* const _context;
  BackpackLightAnimationContainer _animations;
  TriggerMap _triggerMap;

  static constexpr int kEngineLayer = 0;
  static constexpr int kCriticalLayer = 1;
  std::map<int, std::list<std::shared_ptr<const BackpackLightData>>> _layers;
  Locator _engineLocator{kEngineLayer, {}};
  Locator _criticalLocator{kCriticalLayer, {}};

  BackpackAnimationTrigger _engineTrigger = BackpackAnimationTrigger::Off;
  BackpackAnimationTrigger _criticalTrigger = BackpackAnimationTrigger::Off;
  uint8_t _systemLightState = 1;
  uint8_t _systemLightStateSent = 0;
  bool _offSent = false;
  std::weak_ptr<const BackpackLightData> _lastSent;

  bool _batteryLow = false;
  bool _b1 = false, _b2 = false, _b3 = false, _b4 = false;
  std::atomic<bool> _alexaListening{false};
  std::atomic<bool> _muted{false};
  std::atomic<bool> _alexaNotification{false};
  std::atomic<bool> _selfTest{false};

  const std::shared_ptr<ConnectionState> _connection;
};

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
