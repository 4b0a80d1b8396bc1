/*
 * Talks to the cloud process over a local datagram socket and streams the hub's processed audio to
 * it. ReceiveFromCloud turns a datagram into flags for the hub, while UpdateStreaming opens a
 * stream through OpenStream, sends the new blocks, ends it and has the hub clear its job. Outgoing
 * messages pass through SendMessageToCloud and SendBytes, where a dead peer is dropped. The hub's
 * job lock guards the stream flags and is held while sending, so code holding the server lock must
 * not ask for the job lock.
 */
#include "animProcess/micData/cloudMicStream.h"

#include <cerrno>
#include <vector>

#include "animProcess/micData/micDataInfo.h"
#include "animProcess/micData/micDataSystem.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Zorvel {
namespace MicData {

namespace {

constexpr const char* kLogChannel = "Microphones";
constexpr const char* kSocketName = "/dev/socket/mic_sock";

// The errors that say the peer's socket has gone, not that it is busy.
bool PeerIsGone(int error) {
  return error == ECONNREFUSED || error == ENOENT || error == ENOTCONN || error == EPIPE || error == ECONNRESET;
}

}  // namespace

CloudMicStream::CloudMicStream(MicDataSystem* hub) : _hub(hub) {
  // The latest sender is the client: a cloud process that restarts is heard
  // again at its hello instead of being shut out by its dead predecessor.
  _server.SetConnectToClient(false);
}

CloudMicStream::~CloudMicStream() { StopListening(); }

std::string CloudMicStream::SocketPath(int robotId) {
  std::string path = Util::SystemPath(kSocketName);
  if (robotId != 0) path += std::to_string(robotId);
  return path;
}

bool CloudMicStream::StartListening(const std::string& path) {
  std::lock_guard<std::mutex> lock(_serverMutex);
  return _server.StartListening(path);
}

void CloudMicStream::StopListening() {
  std::lock_guard<std::mutex> lock(_serverMutex);
  _server.StopListening();
}

bool CloudMicStream::HasCloudConnection() const {
  std::lock_guard<std::mutex> lock(_serverMutex);
  return _server.HasClient();
}

bool CloudMicStream::SendMessageToCloud(const CloudMic::Message& message) {
  std::vector<uint8_t> buffer(message.Size());
  const size_t packed = message.Pack(buffer.data(), buffer.size());
  if (packed == 0) return false;
  return SendBytes(buffer.data(), packed);
}

bool CloudMicStream::SendBytes(const uint8_t* data, size_t size) {
  // Held over the check, the send and the disconnect, so that another thread cannot swap the
  // client in between.
  std::lock_guard<std::mutex> lock(_serverMutex);
  if (!_server.HasClient()) return false;
  const ssize_t sent = _server.Send(reinterpret_cast<const char*>(data), size);
  // Copied at once, before a later call can overwrite errno; it counts only when the send returned
  // a negative value.
  const int error = errno;
  if (sent == static_cast<ssize_t>(size)) return true;
  // A short send drops the peer too. Other errors, such as a full queue, lose this message but
  // keep the client.
  if (sent >= 0 || PeerIsGone(error)) {
    // Its next hello brings it back; until then nothing is sent, and the
    // failure is told once instead of a hundred times a second.
    LOG_WARNING("MicDataSystem.SendMessageToCloud.PeerGone", "the cloud process is gone; waiting for its hello");
    _server.Disconnect();
  }
  return false;
}

void CloudMicStream::RequestConnectionStatus() {
  if (!HasCloudConnection()) return;
  LOG_INFO(kLogChannel, "MicDataSystem.RequestConnectionStatus", "%s", "");
  SendMessageToCloud(CloudMic::Message::CreaterequestConnectionStatus({}));
}

void CloudMicStream::SendAudioFile(const std::string& path) {
  CloudMic::AudioFile file;
  file.path = path;
  // A path longer than its length byte cannot be packed, and is not sent cut.
  if (HasCloudConnection()) SendMessageToCloud(CloudMic::Message::CreateaudioFile(std::move(file)));
}

CloudMicStream::Received CloudMicStream::ReceiveFromCloud() {
  uint8_t buffer[kMaxDatagram];
  ssize_t received = 0;
  {
    // The lock covers the read alone. HandleDatagram may take the hub's job lock, which has to
    // come before this one.
    std::lock_guard<std::mutex> lock(_serverMutex);
    if (!_server.IsListening()) return {};
    received = _server.Recv(reinterpret_cast<char*>(buffer), sizeof(buffer));
  }
  if (received <= 0) return {};
  return HandleDatagram(buffer, static_cast<size_t>(received));
}

CloudMicStream::Received CloudMicStream::HandleDatagram(const uint8_t* data, size_t size) {
  Received result;
  CloudMic::Message message;
  // Zero bytes read stands for a datagram that is empty or cannot be unpacked. It goes to the
  // default case and stops the stream, as an unexpected tag does.
  const size_t read = size == 0 ? 0 : message.Unpack(data, size);
  switch (read == 0 ? CloudMic::MessageTag::INVALID : message.GetTag()) {
    case CloudMic::MessageTag::stopSignal:
      LOG_INFO(kLogChannel, "MicDataSystem.Update.RecvCloudProcess.StopSignal", "%s", "");
      result.stop = true;
      break;
    case CloudMic::MessageTag::fakeTrigger: {
      LOG_INFO(kLogChannel, "MicDataSystem.Update.RecvCloudProcess.FakeTrigger", "%s", "");
      std::lock_guard<std::recursive_mutex> lock(_hub->_jobMutex);
      // This only marks the test stream; UpdateStreaming opens it once the hub reports a streaming
      // job.
      _fakeStream = true;
      result.fakeTrigger = true;
      break;
    }
    case CloudMic::MessageTag::connectionResult:
      result.connectionResult = message.Get_connectionResult();
      result.hasConnectionResult = true;
      LOG_INFO(kLogChannel, "MicDataSystem.Update.RecvCloudProcess.connectionResult", "%s",
               Util::EscapeControlCharacters(result.connectionResult.status).c_str());
      break;
    default:
      LOG_INFO(kLogChannel, "MicDataSystem.Update.RecvCloudProcess.UnexpectedSignal", "0x%x 0x%x",
               size > 0 ? data[0] : 0u, size > 1 ? data[1] : 0u);
      result.stop = true;
      break;
  }
  return result;
}

void CloudMicStream::OpenStream(uint64_t now_ns) {
  _streaming = true;
  // A simulated stream begins already ended: it sends its start message, then no audio and no end,
  // and waits out the minimum duration.
  _ended = _hub->ShouldSimulateStreaming();
  _blocksSent = 0;
  _streamStart_ns = now_ns;
  CloudMic::StreamStart start;
  // A test stream may have no job to ask, and then goes out with stream type 0.
  start.mode = _hub->_streamingJob ? _hub->_streamingJob->GetStreamType() : static_cast<CloudMic::StreamType>(0);
  start.locale = _localeText;
  start.timezone = _timezone;
  start.noLogging = !_loggingAllowed;
  SendMessageToCloud(CloudMic::Message::CreatestreamStart(std::move(start)));
  LOG_INFO(kLogChannel, "MicDataSystem.Update.StreamingStart", "%s", "");
}

void CloudMicStream::UpdateStreaming(uint64_t now_ns, bool stopMark) {
  // Zero means the guard is not armed. Armed at 5 s, it holds until 7 s and is cleared by the
  // first tick after that.
  if (_startGuard_ns != 0 && _startGuard_ns < now_ns) _startGuard_ns = 0;

  // Held to the end, so that the job, the flags and the block count change together for other
  // threads.
  std::lock_guard<std::recursive_mutex> lock(_hub->_jobMutex);
  if (!_streaming && _hub->HasStreamingJob() && !_hub->_debugCaptureRequested) {
    _startGuard_ns = now_ns + kStartGuard_ns;
    if (!HasCloudConnection()) {
      // Without this the job would stay pending and open late, when a client connects.
      _hub->ClearCurrentStreamingJob();
      LOG_INFO(kLogChannel, "MicDataSystem.Update.StreamingStartIgnored", "%s",
               "Ignoring stream start as no clients connected.");
      return;
    }
    OpenStream(now_ns);
  }
  if (!_streaming) return;

  bool endedThisTick = false;
  if (!_ended) {
    // The comparison is strict: a count of 605 still feeds the stream, 606 ends it. Only an end by
    // length is told to the cloud; a stop mark ends the stream without a message.
    if (stopMark || _blocksSent > kMaxBlocks) {
      _ended = true;
      if (!stopMark) SendMessageToCloud(CloudMic::Message::CreatestreamEnd({}));
      LOG_INFO(kLogChannel, "MicDataSystem.Update.StreamingEnd", "%zu ms",
               static_cast<size_t>(_blocksSent) * MicDataInfo::kBlockDuration_ms);
      _fakeStream = false;
      endedThisTick = true;
    } else {
      // A test stream sends no audio, so its count does not grow here and its length cannot end
      // it.
      if (!_fakeStream && _hub->_streamingJob) {
        // The count doubles as the position to read from: with 40 counted and 3 blocks returned,
        // the next tick asks from 43.
        const AudioUtil::AudioChunkList blocks = _hub->_streamingJob->GetProcessedAudio(_blocksSent);
        _blocksSent += static_cast<uint32_t>(blocks.size());
        // Blocks are counted when nobody listens, so that the stream still
        // ends by its length.
        for (const AudioUtil::AudioChunk& block : blocks) {
          // Asked again for each block, since a failed send may have dropped the peer midway.
          if (!HasCloudConnection()) break;
          CloudMic::Audio audio;
          audio.data.assign(block.begin(), block.end());
          SendMessageToCloud(CloudMic::Message::Createaudio(std::move(audio)));
        }
      }
      // A stream still being fed keeps its job; the release below is for ended ones.
      return;
    }
  }

  const uint64_t minDuration_ns = static_cast<uint64_t>(_hub->GetMinStreamingDuration_ms()) * 1000000ull;
  // An end reached in this tick releases the job at once. The minimum duration holds back only a
  // stream that was already ended, such as a simulated one: opened at 10 s with a minimum of 500
  // ms, it is released from 10.5 s on.
  if (endedThisTick || now_ns >= _streamStart_ns + minDuration_ns) {
    LOG_INFO(kLogChannel, "MicDataSystem.Update.StreamingComplete.ClearJob", "%s",
             "Clearing streaming job now that enough time has elapsed");
    _hub->ClearCurrentStreamingJob();
  }
}

void CloudMicStream::OnStreamingJobCleared() {
  // The ended flag and the block count keep their last values until OpenStream sets them again.
  _streaming = false;
  // A test stream goes with it: one that never opened, or a simulated one,
  // never reaches an end of its own and would open again at the next tick.
  _fakeStream = false;
}

// Locale, time zone and the logging choice are read when a stream opens, so a change reaches the
// next stream and not the running one.
void CloudMicStream::SetLocaleText(const std::string& text) { _localeText = text; }

void CloudMicStream::SetTimezone(const std::string& timezone) {
  LOG_INFO(kLogChannel, "MicDataSystem.SetTimezone", "%s", Util::EscapeControlCharacters(timezone).c_str());
  _timezone = timezone;
}

void CloudMicStream::SetLoggingAllowed(bool allowed) { _loggingAllowed = allowed; }

bool CloudMicStream::IsStreaming() const {
  // Each getter locks for itself. A caller that needs several values to agree must hold the job
  // lock around all the calls, which the recursive mutex allows.
  std::lock_guard<std::recursive_mutex> lock(_hub->_jobMutex);
  return _streaming;
}

bool CloudMicStream::IsEnded() const {
  std::lock_guard<std::recursive_mutex> lock(_hub->_jobMutex);
  return _ended;
}

bool CloudMicStream::IsFakeStream() const {
  std::lock_guard<std::recursive_mutex> lock(_hub->_jobMutex);
  return _fakeStream;
}

uint32_t CloudMicStream::GetBlocksSent() const {
  std::lock_guard<std::recursive_mutex> lock(_hub->_jobMutex);
  return _blocksSent;
}

bool CloudMicStream::IsStreamingShown() const { return _startGuard_ns != 0 || IsStreaming(); }

}  // namespace MicData
}  // namespace Zorvel
}  // namespace Drel
