// The link to the cloud process on the microphone socket, and the stream of
// one utterance's processed audio over it: opened when the hub has a
// streaming job (or the cloud asks for a test stream), fed every tick, ended
// by the cloud or by its length, and released after the minimum duration.
//
// The socket serves the latest sender of our own user (or root): a cloud
// process that restarts is taken at its hello. The stream state lives under
// the hub's job lock; the socket under a lock of its own, taken after the job
// lock and never before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/botLogShipper/localUdp/localUdpServer.h"
#include "voro/cloudMic.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

class MicDataSystem;

class CloudMicStream {
 public:
  static constexpr size_t kMaxDatagram = 2000;
  // A stream carries at most this many 10 ms blocks; the next tick ends it.
  static constexpr uint32_t kMaxBlocks = 605;
  // How long the info screens show a stream as starting.
  static constexpr uint64_t kStartGuard_ns = 2000000000ull;

  // What one datagram from the cloud asks of the hub.
  struct Received {
    bool stop = false;
    bool fakeTrigger = false;
    bool hasConnectionResult = false;
    CloudMic::ConnectionResult connectionResult;
  };

  explicit CloudMicStream(MicDataSystem* hub);
  ~CloudMicStream();
  CloudMicStream(const CloudMicStream&) = delete;
  CloudMicStream& operator=(const CloudMicStream&) = delete;

  // "/dev/socket/mic_sock", followed by the robot ID unless it is 0, under
  // the system root.
  static std::string SocketPath(int robotId);
  bool StartListening(const std::string& path);
  void StopListening();

  // Any thread. False when nothing went out: no cloud process, a message
  // that cannot be packed whole, or a failed send (which drops the peer
  // until it speaks again).
  bool SendMessageToCloud(const CloudMic::Message& message);
  bool HasCloudConnection() const;
  void RequestConnectionStatus();
  // A recording is about to be written; any thread.
  void SendAudioFile(const std::string& path);

  // Reads at most one datagram and acts on it.
  Received ReceiveFromCloud();
  // One datagram's bytes, as the socket gave them.
  Received HandleDatagram(const uint8_t* data, size_t size);

  // Opens, feeds, ends and releases the stream; stopMark is this tick's.
  void UpdateStreaming(uint64_t now_ns, bool stopMark);
  // The hub dropped its streaming job: the stream, a test stream too, is over.
  void OnStreamingJobCleared();

  void SetLocaleText(const std::string& text);
  void SetTimezone(const std::string& timezone);
  void SetLoggingAllowed(bool allowed);

  // Under the hub's job lock.
  bool IsStreaming() const;
  bool IsEnded() const;
  bool IsFakeStream() const;
  uint32_t GetBlocksSent() const;
  // The stream-start guard is armed or a stream is open.
  bool IsStreamingShown() const;

 private:
  bool SendBytes(const uint8_t* data, size_t size);
  void OpenStream(uint64_t now_ns);

  MicDataSystem* _hub;

  mutable std::mutex _serverMutex;
  LocalUdpServer _server;

  // Under the hub's job lock.
  bool _streaming = false;
  bool _ended = false;
  bool _fakeStream = false;
  uint32_t _blocksSent = 0;
  uint64_t _streamStart_ns = 0;
  uint64_t _startGuard_ns = 0;
  std::string _localeText = "en-US";
  std::string _timezone;
  bool _loggingAllowed = false;
};

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
