// The message stream of one BLE connection: plain and encrypted messages,
// each cut into BLE writes by a framer of its own, and the secure channel's
// keys and nonces (set by the version handler).
#pragma once

#include <cstdint>
#include <memory>

#include "coretech/common/signals/simpleSignal.h"
#include "varorarurur/ble/bleMessageFramer.h"
#include "varorarurur/rts/secureChannel.h"

namespace Drel {
namespace Varorarurur {

class INetworkStream {
 public:
  virtual ~INetworkStream() = default;

  virtual int SendPlainText(uint8_t* data, uint32_t length) = 0;
  virtual int SendEncrypted(uint8_t* data, uint32_t length) = 0;
  // Reports a non-empty message on OnReceivedPlainTextEvent.
  virtual void ReceivePlainText(uint8_t* data, uint32_t length);
  // Decrypts and reports the plaintext on OnReceivedEncryptedEvent, or raises
  // OnFailedDecryptionEvent (the nonce stays); dropped before the switch.
  virtual void ReceiveEncrypted(uint8_t* data, uint32_t length);

  // Keys, nonces and the encryption flag (false at first).
  SecureChannel& Crypto() { return _crypto; }
  bool IsEncryptionEnabled() const { return _crypto.IsEncryptionEnabled(); }

  Signal::Lib::ProtoSignal<void(uint8_t*, uint32_t)> OnReceivedPlainTextEvent;
  Signal::Lib::ProtoSignal<void(uint8_t*, uint32_t)> OnReceivedEncryptedEvent;
  Signal::Lib::ProtoSignal<void()> OnFailedDecryptionEvent;

 private:
  SecureChannel _crypto;
};

class IpcBleStream : public INetworkStream {
 public:
  static constexpr uint8_t kMaxPacketSize = 20;

  IpcBleStream();

  // Encrypted once encryption is enabled.
  int SendPlainText(uint8_t* data, uint32_t length) override;
  // 0, or -1 with nothing sent when the message cannot be encrypted.
  int SendEncrypted(uint8_t* data, uint32_t length) override;
  // Every received BLE write of the link; routed by the encryption flag.
  void ReceivePlainText(uint8_t* data, uint32_t length) override;
  void ReceiveEncrypted(uint8_t* data, uint32_t length) override;

  // One emission per BLE write to send; the flag tells which framer made it.
  Signal::Lib::ProtoSignal<void(uint8_t*, int, bool)> OnSendRawBufferEvent;

 private:
  std::unique_ptr<BleMessageFramer> _encryptedFramer;
  std::unique_ptr<BleMessageFramer> _plainFramer;
  Signal::Lib::ProtoSignal<void(uint8_t*, int)>::SmartHandle _encryptedSendHandle, _plainSendHandle;
  Signal::Lib::ProtoSignal<void(uint8_t*, int)>::SmartHandle _encryptedReceiveHandle, _plainReceiveHandle;
};

}  // namespace Varorarurur
}  // namespace Drel
