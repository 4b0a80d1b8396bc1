// Client end of the link to the BLE daemon: requests become frames to the
// daemon, the daemon's frames become calls of the virtual handlers below,
// which a subclass overrides. The daemon is the only peer, keyed by the
// client's own socket. Requests may come from any thread; connecting,
// dispatch and the handlers run on the loop thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bleClient/ipc/bleMessages.h"
#include "bleClient/ipc/ipcEndpoint.h"

namespace Drel {
namespace BluetoothDaemon {

class IPCClient : public IPCEndpoint {
 public:
  explicit IPCClient(struct ev_loop* loop);
  ~IPCClient() override;

  // False when the connect failed at once. A pending connect completes on
  // the loop; when it fails, OnPeerClose reports the closed socket.
  bool Connect();

  // Each request is one frame; false when not connected or the value does
  // not fit one frame.
  bool SendMessage(int connectionId, const std::string& characteristicUUID, bool reliable,
                   const std::vector<uint8_t>& value);
  bool Disconnect(int connectionId);
  bool StartAdvertising(const BLEAdvertiseSettings& settings);
  bool StopAdvertising();
  bool StartScan(const std::string& serviceUUID);
  bool StopScan();
  bool ConnectToPeripheral(const std::string& address);
  bool DisconnectByAddress(const std::string& address);
  bool ReadCharacteristic(int connectionId, const std::string& characteristicUUID);
  bool ReadDescriptor(int connectionId, const std::string& characteristicUUID, const std::string& descriptorUUID);
  bool RequestConnectionParameterUpdate(const std::string& address, int first, int second, int third, int fourth);
  bool SetAdapterName(const std::string& name);

  // Checks every fixed field and announced length against the payload before
  // it reads anything; a payload that announces more than it holds is refused.
  void OnReceiveIPCMessage(int fd, IPCMessageType type, const std::vector<uint8_t>& data) override;

  virtual void OnInboundConnectionChange(int connectionId, int connected);
  virtual void OnReceiveMessage(int connectionId, const std::string& characteristicUUID,
                                const std::vector<uint8_t>& value);
  virtual void OnPeripheralStateUpdate(bool firstFlag, int connectionId, int connected, bool secondFlag);
  virtual void OnScanResults(int error, const std::vector<ScanResultRecord>& records);
  virtual void OnOutboundConnectionChange(const std::string& address, int connected, int connectionId,
                                          const std::vector<GattDbRecord>& records);
  virtual void OnCharacteristicReadResult(int connectionId, int error, const std::string& characteristicUUID,
                                          const std::vector<uint8_t>& value);
  virtual void OnDescriptorReadResult(int connectionId, int error, const std::string& characteristicUUID,
                                      const std::string& descriptorUUID, const std::vector<uint8_t>& value);
  virtual void OnRequestConnectionParameterUpdateResult(const std::string& address, int status);

 protected:
  // The daemon is accepted only when the kernel reports it runs as root or
  // as our own user; otherwise the link is closed at once.
  bool OnConnect();
  void ConnectWatcherCallback(ev::io& watcher, int revents);

 private:
  bool SendToDaemon(IPCMessageType type, const std::vector<uint8_t>& payload);
  void StopConnectWatcher();

  std::unique_ptr<ev::io> _connectWatcher;
};

}  // namespace BluetoothDaemon
}  // namespace Drel
