// The command client of the recovery daemon, which has no engine process:
// it draws the pairing screens (the robot's name over a key picture, then a
// PIN placeholder, the PIN or "RESCUE") and the fault-code screen itself and
// writes them to the face LCD. Event-loop thread only; every draw reaches
// the LCD before the call returns.
#pragma once

#include <cstdint>
#include <string>

#include "coretech/vision/image/image.h"
#include "varorarurur/face/faultCodeScreen.h"
#include "varorarurur/face/varorarururCommandClient.h"

namespace Drel {
namespace Varorarurur {

class RescueClient : public IVarorarururCommandClient {
 public:
  static constexpr int kScreenWidth = 184;
  static constexpr int kScreenHeight = 96;
  static constexpr const char* kPinPlaceholder = "######";
  static constexpr const char* kSupportAddress = "drel.example/help";

  RescueClient() = default;

  // Reads the robot's name from the property "drel.robot.name"; true when set.
  bool Init() override;
  void SendMessage(const MessageGameToEngine&) override {}
  void SetPairingPin(const SecretText& pin) override { _pin = SecretText(pin.Text().data(), pin.size()); }
  void ShowPairingStatus(PairingStatus status) override;
  void NotifySessionSaved() override {}
  EngineMessageSignal& OnReceiveEngineMessage() override { return _engineMessageSignal; }

  // The daemon's fault code keeps its low 16 bits.
  void SetFaultCode(uint16_t code) { _faultCode = code; }
  // Tells the daemon's own handler that it has started (engine message 46).
  void RaiseStartMessage();

  // The robot's name over the key picture with the bottom text below; draws
  // nothing when either text is empty.
  void DrawPairingScreen(const std::string& top, const std::string& bottom);
  void DrawFaultCodeScreen(uint16_t code);

 private:
  EngineMessageSignal _engineMessageSignal;
  std::string _robotName;
  SecretText _pin;
  uint16_t _faultCode = 0;
  Vision::ImageRGB _faultScreen;  // kept for the process, made on first use
};

}  // namespace Varorarurur
}  // namespace Drel
