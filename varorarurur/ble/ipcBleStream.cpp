/*
 * Carries messages between a BLE link and the session's crypto, with separate framers for plain
 * and encrypted traffic. Outgoing messages are encrypted if needed, then cut into frames; incoming
 * writes are joined first and decrypted as complete messages. Whether encryption is enabled
 * decides the path on each call.
 */
#include "varorarurur/ble/ipcBleStream.h"

#include <sodium.h>

#include <vector>

namespace Drel {
namespace Varorarurur {

void INetworkStream::ReceivePlainText(uint8_t* data, uint32_t length) {
  if (length != 0) OnReceivedPlainTextEvent.emit(data, length);
}

void INetworkStream::ReceiveEncrypted(uint8_t* data, uint32_t length) {
  if (length == 0) return;
  std::vector<uint8_t> plaintext;
  // Read before Decrypt, so the failure event depends on the state the message arrived in. Without
  // encryption a failed decryption passes silently.
  const bool enabled = _crypto.IsEncryptionEnabled();
  if (_crypto.Decrypt(data, length, plaintext) == 0) {
    OnReceivedEncryptedEvent.emit(plaintext.data(), static_cast<uint32_t>(plaintext.size()));
    // Wipes the decrypted bytes once the listeners return; one that needs them later must keep its
    // own copy.
    sodium_memzero(plaintext.data(), plaintext.size());
  } else if (enabled) {
    OnFailedDecryptionEvent.emit();
  }
}

IpcBleStream::IpcBleStream()
    : _encryptedFramer(new BleMessageFramer(kMaxPacketSize)), _plainFramer(new BleMessageFramer(kMaxPacketSize)) {
  // Both framers feed the same send event, and the flag tells listeners which one a frame came
  // from.
  _encryptedSendHandle = _encryptedFramer->OnSendRawBufferEvent.ConnectScoped(
      [this](uint8_t* frame, int length) { OnSendRawBufferEvent.emit(frame, length, true); });
  _plainSendHandle = _plainFramer->OnSendRawBufferEvent.ConnectScoped(
      [this](uint8_t* frame, int length) { OnSendRawBufferEvent.emit(frame, length, false); });
  _encryptedReceiveHandle = _encryptedFramer->OnReceiveMessageEvent.ConnectScoped(
      [this](uint8_t* message, int length) { INetworkStream::ReceiveEncrypted(message, length); });
  _plainReceiveHandle = _plainFramer->OnReceiveMessageEvent.ConnectScoped([this](uint8_t* message, int length) {
    if (IsEncryptionEnabled()) {
      INetworkStream::ReceiveEncrypted(message, length);
    } else {
      INetworkStream::ReceivePlainText(message, length);
    }
  });
}

int IpcBleStream::SendPlainText(uint8_t* data, uint32_t length) {
  // Once encryption is enabled, callers of the plain path are switched to ciphertext too.
  if (IsEncryptionEnabled()) return SendEncrypted(data, length);
  _plainFramer->SendMessage(data, length);
  return 0;
}

int IpcBleStream::SendEncrypted(uint8_t* data, uint32_t length) {
  std::vector<uint8_t> ciphertext;
  // On failure nothing is framed or sent.
  if (Crypto().Encrypt(data, length, ciphertext) != 0) return -1;
  _encryptedFramer->SendMessage(ciphertext.data(), static_cast<uint32_t>(ciphertext.size()));
  return 0;
}

// BleClient hands every accepted write to this method, encrypted or not, so the framer is picked
// here by the current state.
void IpcBleStream::ReceivePlainText(uint8_t* data, uint32_t length) {
  (IsEncryptionEnabled() ? _encryptedFramer : _plainFramer)->ReceiveRawBuffer(data, length);
}

void IpcBleStream::ReceiveEncrypted(uint8_t* data, uint32_t length) {
  _encryptedFramer->ReceiveRawBuffer(data, length);
}

}  // namespace Varorarurur
}  // namespace Drel
