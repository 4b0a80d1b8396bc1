/*
 * Decides once per tick which lights the robot body shows, and sends them only on a change. Engine
 * requests and the component's own critical lights each occupy a layer; the layers own the
 * records, while the locators and the last-sent marker only watch them through weak pointers. The
 * setters just store state or replace the engine layer's entry. Update then refreshes the offline
 * state, settles the critical layer and the system light, and picks the winner from the highest
 * occupied layer. Microphone callbacks feed in through a shared state of atomics, which Update
 * reads.
 */
#include "animProcess/backpackLights/backpackLightComponent.h"

#include <algorithm>

#include "animProcess/animComms.h"
#include "animProcess/animContext.h"
#include "animProcess/micData/micDataSystem.h"
#include "animProcess/robotDataLoader.h"
#include "coretech/common/console/consoleVar.h"
#include "coretech/common/time/baseStationTimer.h"
#include "drel/util/logging/logging.h"
#include "sysState/sysState.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// Compared strictly: after exactly 120000 ms offline the light is not yet due, one millisecond
// later it is.
CONSOLE_VAR_RANGED(uint32_t, kOfflineTimeBeforeLights_ms, "Backpacklights", 120000, 0u, 4294967295u);
CONSOLE_VAR_RANGED(uint32_t, kOfflineCheckFreq_ms, "Backpacklights", 5000, 0u, 4294967295u);

namespace {

constexpr const char* kLogChannel = "BackpackLightComponent";

// The system light's states.
constexpr uint8_t kSystemLightNone = 0;
constexpr uint8_t kSystemLightNormal = 1;
constexpr uint8_t kSystemLightPairing = 2;
constexpr uint8_t kSystemLightStreaming = 3;
constexpr uint8_t kSystemLightSelfTest = 4;
constexpr uint16_t kSystemLightPeriod_ms = 960;

// (red << 24) | (green << 16) | (blue << 8) | alpha
constexpr uint32_t kGreen = 0x00FF0000;
// Alpha is 0 in all four colours. Yellow, for instance, is red 255, green 255, blue 0.
constexpr uint32_t kYellow = 0xFFFF0000;
constexpr uint32_t kCyan = 0x00FFFF00;
constexpr uint32_t kWhite = 0xFFFFFF00;

uint32_t NowMs() { return BaseStationTimer::getInstance()->GetCurrentTimeStamp(); }

// Gives the log calls a printable string even for a value without a name, since a null must not
// reach %s.
const char* TriggerName(BackpackAnimationTrigger trigger) {
  const char* name = EnumToString(trigger);
  return name != nullptr ? name : "?";
}

// Relies on the order of the enumerators: anything inserted between these two counts as a spinner.
bool IsSpinner(BackpackAnimationTrigger trigger) {
  return trigger >= BackpackAnimationTrigger::SpinnerBlueCelebration &&
         trigger <= BackpackAnimationTrigger::SpinnerYellowSelectTarget;
}

// Engine lights that the softer critical lights must not cover.
bool EngineLightsHoldOverNotifications(BackpackAnimationTrigger trigger) {
  return trigger == BackpackAnimationTrigger::DanceToTheBeat || trigger == BackpackAnimationTrigger::MeetQuenor ||
         IsSpinner(trigger) || trigger == BackpackAnimationTrigger::WorkingOnIt;
}

}  // namespace

// Looks up the address at most once per check interval unless forced, and records when the robot
// was first seen offline. Later failed checks leave that time alone, so the delay runs from the
// first failure; a valid address resets it to 0.
void BackpackLightComponent::ConnectionState::CheckOffline(bool force) {
  const uint32_t now = NowMs();
  if (!force && !(now - lastOfflineCheck_ms.load() > kOfflineCheckFreq_ms)) return;
  lastOfflineCheck_ms = now;
  // An unset source gives an empty address instead of calling an empty std::function, which would
  // throw.
  const std::string address = ipAddress ? ipAddress() : std::string();
  if (SysState::IsValidIPAddress(address)) {
    offlineSince_ms = 0;
  } else if (offlineSince_ms.load() == 0) {
    // A tick clock still at 0 would read as online.
    offlineSince_ms = std::max<uint32_t>(now, 1);
  }
}

void BackpackLightComponent::ConnectionState::OnTriggerWordDetected() {
  triggerWordDetected = true;
  // The last regular check may be seconds old, so the address is read afresh here. This also
  // restarts the interval for the next regular check.
  CheckOffline(true);
  // Offline now: the light no longer waits for the usual delay.
  if (offlineSince_ms.load() != 0) offlineSince_ms = 1;
}

// Any stream update, opening or closing, ends the wait begun by the trigger word; from here the
// stream's own state decides whether the lights show streaming.
void BackpackLightComponent::ConnectionState::OnStreamUpdated(bool open) {
  triggerWordDetected = false;
  cloudStreamOpen = open;
}

BackpackLightComponent::BackpackLightComponent(AnimContext* context)
    : _context(context), _connection(std::make_shared<ConnectionState>()) {
  // Set before the callbacks are registered, because a trigger word calls it through CheckOffline.
  _connection->ipAddress = [] { return SysState::getInstance()->GetIPAddress(true); };
  MicData::MicDataSystem* micDataSystem = context != nullptr ? context->GetMicDataSystem() : nullptr;
  if (micDataSystem == nullptr) return;
  // The callbacks may outlive the component: they hold only the shared state.
  std::weak_ptr<ConnectionState> connection = _connection;
  // lock() keeps the state alive for the length of the call, and yields null once the component
  // has gone, so a late call does nothing.
  micDataSystem->AddTriggerWordDetectedCallback([connection](bool) {
    if (auto state = connection.lock()) state->OnTriggerWordDetected();
  });
  micDataSystem->AddStreamUpdatedCallback([connection](bool open) {
    if (auto state = connection.lock()) state->OnStreamUpdated(open);
  });
}

BackpackLightComponent::~BackpackLightComponent() = default;

void BackpackLightComponent::SetIpAddressSource(IpAddressSource source) { _connection->ipAddress = std::move(source); }

void BackpackLightComponent::Init() {
  const RobotDataLoader* loader = _context != nullptr ? _context->GetDataLoader() : nullptr;
  if (loader == nullptr) return;
  // Replacing the container invalidates pointers obtained from the old one. Lights already on a
  // layer are unaffected, as the layers hold their own copies.
  _animations = BackpackLightAnimationContainer(loader->GetBackpackLightAnimations());
  _triggerMap = loader->GetBackpackTriggerMap();
}

// Two steps: the trigger map gives an animation name, the container gives its record. The result
// is null when no animation has that name.
const BackpackLightData* BackpackLightComponent::FindAnimation(BackpackAnimationTrigger trigger) const {
  return _animations.GetAnimation(_triggerMap.GetValue(trigger));
}

void BackpackLightComponent::SetBackpackLights(const BackpackLightData& lights) {
  // Lights sent directly belong to no trigger, so the one before must not go on holding back
  // notifications.
  _engineTrigger = BackpackAnimationTrigger::Off;
  StartBackpackAnimationInternal(lights, _engineLocator);
}

void BackpackLightComponent::SetBackpackAnimation(uint32_t trigger) {
  // The number comes straight from a message, so it is checked before it is cast to the enum.
  if (trigger >= static_cast<uint32_t>(BackpackAnimationTrigger::Count)) {
    LOG_WARNING("BackpackLightComponent.SetBackpackAnimation.InvalidTrigger",
                "Trigger %u is not a backpack animation trigger", trigger);
    return;
  }
  const auto value = static_cast<BackpackAnimationTrigger>(trigger);
  const BackpackLightData* lights = FindAnimation(value);
  if (lights == nullptr) {
    LOG_ERROR("BackpackLightComponent.SetBackpackAnimation.NoAnimForTrigger",
              "Could not find animation for trigger %s name %s", TriggerName(value),
              _triggerMap.GetValue(value).c_str());
    return;
  }
  // Set only after the lookup succeeded: a refused request leaves both the previous trigger and
  // its lights in place.
  _engineTrigger = value;
  StartBackpackAnimationInternal(*lights, _engineLocator);
}

// Only stores the flags; any effect on the lights comes with the next Update.
void BackpackLightComponent::SetBatteryStatus(const ProcessLink::SetBatteryStatus& status) {
  _batteryLow = status.flags[0] != 0;
  _b1 = status.flags[1] != 0;
  _b2 = status.flags[2] != 0;
  _b3 = status.flags[3] != 0;
  _b4 = status.flags[4] != 0;
}

void BackpackLightComponent::SetPairingLight(bool pairing) {
  // Ending pairing goes to normal even if a stream is open or a self-test runs; the next
  // UpdateSystemLight moves on from there before it sends anything. Nothing in that method leaves
  // the pairing state, so pairing shows until this is called with false.
  _systemLightState = pairing ? kSystemLightPairing : kSystemLightNormal;
}

// Removes the locator's previous entry first, so each locator has at most one entry on its layer.
// A new record is allocated every time, so asking again for the same lights counts as a change and
// sends them again if that layer wins.
void BackpackLightComponent::StartBackpackAnimationInternal(const BackpackLightData& lights, Locator& locator) {
  StopBackpackAnimationInternal(locator);
  auto data = std::make_shared<const BackpackLightData>(lights);
  // The list holds the owning pointer, the locator a weak one: once the entry is removed, the
  // locator no longer leads to it. Indexing also recreates a layer that was erased when it became
  // empty.
  _layers[locator.layer].push_back(data);
  locator.data = data;
}

void BackpackLightComponent::StopBackpackAnimationInternal(Locator& locator) {
  // Null is the ordinary case when nothing has been started through this locator yet, hence only
  // an info message.
  const std::shared_ptr<const BackpackLightData> data = locator.data.lock();
  if (data == nullptr) {
    LOG_INFO(kLogChannel, "BackpackLightComponent.StopBackpackAnimationInternal.InvalidLocator",
             "Trying to remove an invalid locator.");
    return;
  }
  const auto layer = _layers.find(locator.layer);
  if (layer == _layers.end() || layer->second.empty()) {
    LOG_WARNING("BackpackLightComponent.StopBackpackAnimationInternal.NoLocators",
                "Trying to remove supposedly valid locator but locator list is empty");
    return;
  }
  // Compares pointers, not contents, so just this locator's own record goes.
  layer->second.remove(data);
  if (layer->second.empty()) _layers.erase(layer);
  locator.data.reset();
}

void BackpackLightComponent::Update() {
  _connection->CheckOffline(false);
  // Read once and passed on, so that the backpack lights and the system light agree within a tick
  // even if a callback changes a flag meanwhile.
  const bool streaming = _connection->triggerWordDetected || _connection->cloudStreamOpen || _alexaListening;
  UpdateCriticalBackpackLightConfig(streaming, _muted, _alexaNotification);
  UpdateSystemLight(streaming);

  const std::shared_ptr<const BackpackLightData> winner = Winner();
  // Null once the record sent last has left its layer. Say engine lights A are covered by critical
  // lights B: when B stops, this is null, A is the winner, and A is sent again.
  const std::shared_ptr<const BackpackLightData> lastSent = _lastSent.lock();
  if (winner != lastSent) {
    _offSent = false;
    if (winner != nullptr) {
      SendBackpackLights(*winner);
    } else {
      SendBackpackLights(BackpackAnimationTrigger::Off);
    }
    _lastSent = winner;
  } else if (winner == nullptr && !_offSent) {
    // With every layer empty both pointers are null, so the comparison above sees no change; this
    // flag is what lets Off go out, and only once. It also covers the first tick without any
    // lights. It is set before sending, so a missing Off animation is not retried each tick.
    _offSent = true;
    SendBackpackLights(BackpackAnimationTrigger::Off);
  }
}

std::shared_ptr<const BackpackLightData> BackpackLightComponent::Winner() const {
  // The critical layer over the engine's.
  for (auto layer = _layers.rbegin(); layer != _layers.rend(); ++layer) {
    // The map is sorted by layer number, so walking it backwards meets layer 1, the critical one,
    // before layer 0.
    if (!layer->second.empty()) return layer->second.front();
  }
  return nullptr;
}

BackpackAnimationTrigger BackpackLightComponent::ChooseCriticalTrigger(bool streaming, bool muted,
                                                                       bool alexaNotification) const {
  // Copied once, since a callback may change it between the test for 0 and the subtraction.
  const uint32_t offlineSince = _connection->offlineSince_ms;
  if (streaming) return BackpackAnimationTrigger::Streaming;
  if (_batteryLow && !_b2) return BackpackAnimationTrigger::LowBattery;
  // Self-test suppresses everything below, but streaming and low battery have already been decided
  // above.
  if (_selfTest) return BackpackAnimationTrigger::Off;
  // Offline since 1000 ms, the light is due from 121001 ms on. A trigger word heard while offline
  // sets the start to 1, which at a clock of 300000 ms gives 299999 and passes at once.
  if (offlineSince != 0 && NowMs() - offlineSince > kOfflineTimeBeforeLights_ms) {
    return BackpackAnimationTrigger::Offline;
  }
  if (muted) return BackpackAnimationTrigger::Muted;
  // Placed after offline and muted, so those still cover a dance or a spinner; only the
  // notification and charging lights give way.
  if (EngineLightsHoldOverNotifications(_engineTrigger)) return BackpackAnimationTrigger::Off;
  if (alexaNotification) return BackpackAnimationTrigger::AlexaNotification;
  if (_b2 && _b1 && !_b3 && !_b4) return BackpackAnimationTrigger::Charging;
  return BackpackAnimationTrigger::Off;
}

void BackpackLightComponent::UpdateCriticalBackpackLightConfig(bool streaming, bool muted, bool alexaNotification) {
  const BackpackAnimationTrigger trigger = ChooseCriticalTrigger(streaming, muted, alexaNotification);
  // Acts on changes alone; restarting the same lights each tick would make Update send them each
  // tick.
  if (trigger == _criticalTrigger) return;
  _criticalTrigger = trigger;
  const BackpackLightData* lights = FindAnimation(trigger);
  if (lights == nullptr) {
    // The critical layer keeps what it shows; the trigger is not tried again.
    LOG_WARNING("BackpackLightComponent.UpdateChargingLightConfig.NullAnim", "Got null anim for trigger %s",
                TriggerName(trigger));
    return;
  }
  LOG_INFO(kLogChannel, "BackpackLightComponent.UpdateCriticalLightConfig", "%s", TriggerName(trigger));
  // Off empties the critical layer instead of putting dark lights on it, which would cover the
  // engine's. Its animation must still exist, or the method returns above and the old critical
  // lights stay.
  if (trigger == BackpackAnimationTrigger::Off) {
    StopBackpackAnimationInternal(_criticalLocator);
  } else {
    StartBackpackAnimationInternal(*lights, _criticalLocator);
  }
}

void BackpackLightComponent::UpdateSystemLight(bool streaming) {
  const bool selfTest = _selfTest;
  // Falls back to normal first, so that the chain below can go on to streaming in the same tick.
  if (_systemLightState == kSystemLightSelfTest && !selfTest) _systemLightState = kSystemLightNormal;
  // Self-test and streaming are entered only from normal. A self-test that starts during a stream
  // therefore waits: the stream's end gives normal in one tick, and the next one switches to
  // self-test.
  if (_systemLightState == kSystemLightNormal && selfTest) {
    _systemLightState = kSystemLightSelfTest;
  } else if (_systemLightState == kSystemLightNormal && streaming) {
    _systemLightState = kSystemLightStreaming;
  } else if (_systemLightState == kSystemLightStreaming && !streaming) {
    _systemLightState = kSystemLightNormal;
  }
  // The sent state starts at 0 and the current one at 1, so the first Update sends a light even if
  // nothing has happened.
  if (_systemLightState == _systemLightStateSent) return;
  _systemLightStateSent = _systemLightState;
  if (_systemLightState == kSystemLightNone) return;

  ProcessLink::EngineToRobot message;
  ProcessLink::LightState& light = message.Set_systemLightCommand().light;
  // Value-initialised so that fields not set below carry no leftovers from the message buffer.
  light = ProcessLink::LightState{};
  switch (_systemLightState) {
    case kSystemLightPairing:
      light.onColor = kYellow;
      light.offColor = kGreen;
      break;
    case kSystemLightStreaming:
      // Equal on and off colours give a steady light, while pairing alternates between two.
      light.onColor = light.offColor = kCyan;
      break;
    case kSystemLightSelfTest:
      light.onColor = light.offColor = kWhite;
      break;
    default:
      light.onColor = light.offColor = kGreen;
      break;
  }
  light.onPeriod_ms = kSystemLightPeriod_ms;
  light.offPeriod_ms = kSystemLightPeriod_ms;
  // A robot whose user space is not locked down shows it in the off colour.
  if (!SysState::getInstance()->IsUserSpaceSecure()) light.offColor = kWhite;
  AnimComms::SendPacketToRobot(message.GetBuffer(), message.Size());
}

void BackpackLightComponent::SendBackpackLights(const BackpackLightData& lights) {
  ProcessLink::EngineToRobot message;
  ProcessLink::BackpackLightsCommand& command = message.Set_backpackLightsCommand();
  command = lights;
  // Whatever an engine message carried in this field is not passed on to the robot.
  command.trailing = 0;
  AnimComms::SendPacketToRobot(message.GetBuffer(), message.Size());
}

// Resolves the trigger and hands over to the overload above. Without an animation nothing is sent,
// and the body keeps what it last received.
void BackpackLightComponent::SendBackpackLights(BackpackAnimationTrigger trigger) {
  const BackpackLightData* lights = FindAnimation(trigger);
  if (lights == nullptr) {
    LOG_ERROR("BackpackLightComponent.SendBackpackLights.NoAnimForTrigger",
              "Could not find animation for trigger %s name %s", TriggerName(trigger),
              _triggerMap.GetValue(trigger).c_str());
    return;
  }
  LOG_INFO(kLogChannel, "BackpackLightComponent.SendBackpackLights", "Lights of %s", TriggerName(trigger));
  SendBackpackLights(*lights);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
