/*
 * Ties the stream to one BLE connection at a time. Connection reports set or clear _connectionId,
 * where -1 means unbound; received writes go into the stream, and frames it emits return through
 * SendFrame to the bound connection. The stream is created on the first connect and then kept
 * across disconnects.
 */
#include "varorarurur/ble/bleClient.h"

#include <cstdio>

#include "bleClient/log/log.h"

namespace Drel {
namespace Varorarurur {

BleClient::BleClient(struct ev_loop* loop) : IPCClient(loop) {}

void BleClient::OnPeerClose(int fd) {
  IPCEndpoint::OnPeerClose(fd);
  OnIpcPeerClosedEvent.emit();
}

void BleClient::OnInboundConnectionChange(int connectionId, int connected) {
  printf("connection_id [%d] connected [%d]\n", connectionId, connected);
  const bool disconnected = connectionId == -1 || connected == 0;
  // While bound to 3, a report for 5 is ignored, but one with id -1 passes and ends the binding.
  if (_connectionId != -1 && connectionId != -1 && connectionId != _connectionId) {
    logw("Ignoring %s of connection [%d] while bound to [%d].", disconnected ? "disconnect" : "connect",
         connectionId, _connectionId);
    if (!disconnected) OnIgnoredConnectionEvent.emit(connectionId);
    return;
  }
  if (disconnected) {
    // The id is cleared before the event, so listeners already see the client as unbound and
    // frames they send are dropped. If nothing was ever connected, they receive -1 and a null
    // stream.
    const int previous = _connectionId;
    _connectionId = -1;
    OnDisconnectedEvent.emit(previous, _stream.get());
    return;
  }
  _connectionId = connectionId;
  if (!_stream) {
    _stream.reset(new IpcBleStream());
    _sendHandle = _stream->OnSendRawBufferEvent.ConnectScoped(
        [this](uint8_t* frame, int length, bool /*encrypted*/) { SendFrame(frame, length); });
  }
  OnConnectedEvent.emit(_connectionId, _stream.get());
}

void BleClient::OnReceiveMessage(int connectionId, const std::string& characteristicUUID,
                                 const std::vector<uint8_t>& value) {
  if (characteristicUUID != kRtsFromAppCharacteristicUUID || !_stream) return;
  if (connectionId != _connectionId) {
    logw("Ignoring a write of connection [%d] while bound to [%d].", connectionId, _connectionId);
    return;
  }
  // The stream takes a mutable pointer, so it gets a copy of the const value.
  std::vector<uint8_t> write = value;
  _stream->ReceivePlainText(write.data(), static_cast<uint32_t>(write.size()));
}

void BleClient::OnPeripheralStateUpdate(bool firstFlag, int connectionId, int connected, bool /*lastFlag*/) {
  OnInboundConnectionChange(connectionId, connected);
  OnPeripheralStateUpdateEvent.emit(firstFlag);
}

void BleClient::SendFrame(uint8_t* frame, int length) {
  if (_connectionId == -1) return;
  SendMessage(_connectionId, kRtsToAppCharacteristicUUID, true, std::vector<uint8_t>(frame, frame + length));
}

}  // namespace Varorarurur
}  // namespace Drel
