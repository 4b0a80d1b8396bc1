// The recovery daemon's client of the BLE daemon: it binds to the first
// central that connects, owns that connection's stream, feeds it the
// central's writes on the RTS characteristic and sends the stream's frames
// back on the other one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bleClient/ipc/ipcClient.h"
#include "coretech/common/signals/simpleSignal.h"
#include "varorarurur/ble/ipcBleStream.h"

namespace Drel {
namespace Varorarurur {

// Written by the phone app, read by the robot.
inline constexpr char kRtsFromAppCharacteristicUUID[] = "0DF70A84-C158-4ADE-85FD-0764A1FB91BD";
// Written by the robot towards the phone app.
inline constexpr char kRtsToAppCharacteristicUUID[] = "B643B2BB-62C4-4727-82E2-84EFBB55DE63";

class BleClient : public BluetoothDaemon::IPCClient {
 public:
  explicit BleClient(struct ev_loop* loop);

  void OnPeerClose(int fd) override;
  // A connection report of another central while one is bound is ignored
  // (logged): a second phone can neither take over nor end the session. Its
  // connect is told on OnIgnoredConnectionEvent.
  void OnInboundConnectionChange(int connectionId, int connected) override;
  // Writes of the bound central on the RTS characteristic go to the stream;
  // everything else is ignored.
  void OnReceiveMessage(int connectionId, const std::string& characteristicUUID,
                        const std::vector<uint8_t>& value) override;
  void OnPeripheralStateUpdate(bool firstFlag, int connectionId, int connected, bool lastFlag) override;

  int ConnectionId() const { return _connectionId; }

  Signal::Lib::ProtoSignal<void(bool)> OnPeripheralStateUpdateEvent;
  Signal::Lib::ProtoSignal<void(int, IpcBleStream*)> OnConnectedEvent;
  Signal::Lib::ProtoSignal<void(int, IpcBleStream*)> OnDisconnectedEvent;
  Signal::Lib::ProtoSignal<void()> OnIpcPeerClosedEvent;
  // A second central connected and was dropped: its connection id.
  Signal::Lib::ProtoSignal<void(int)> OnIgnoredConnectionEvent;

 private:
  void SendFrame(uint8_t* frame, int length);

  int _connectionId = -1;
  std::unique_ptr<IpcBleStream> _stream;
  Signal::Lib::ProtoSignal<void(uint8_t*, int, bool)>::SmartHandle _sendHandle;
};

}  // namespace Varorarurur
}  // namespace Drel
