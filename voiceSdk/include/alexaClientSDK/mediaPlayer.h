// What the device supplies to play sound: a media player that takes sources
// (an attachment, a URL, a stream), reports what happens to them, and the
// speaker whose volume and mute the service controls.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "alexaClientSDK/attachment.h"
#include "alexaClientSDK/audioProvider.h"

namespace alexaClientSDK {

enum class ErrorType {
  MEDIA_ERROR_UNKNOWN = 0,
  MEDIA_ERROR_INVALID_REQUEST = 1,
  MEDIA_ERROR_SERVICE_UNAVAILABLE = 2,
  MEDIA_ERROR_INTERNAL_SERVER_ERROR = 3,
  MEDIA_ERROR_INTERNAL_DEVICE_ERROR = 4,
};

const char* errorTypeName(ErrorType type);

// A tag found in a stream (title, artist...).
struct TagKeyValueType {
  enum class TagType { STRING, UINT, INT, DOUBLE, BOOLEAN };
  std::string key;
  std::string value;
  TagType type = TagType::STRING;
};
using VectorOfTags = std::vector<TagKeyValueType>;

class MediaPlayerObserverInterface {
 public:
  using SourceId = uint64_t;
  virtual ~MediaPlayerObserverInterface() = default;
  virtual void onPlaybackStarted(SourceId id) = 0;
  virtual void onPlaybackFinished(SourceId id) = 0;
  virtual void onPlaybackError(SourceId id, const ErrorType& type, std::string error) = 0;
  virtual void onPlaybackPaused(SourceId) {}
  virtual void onPlaybackResumed(SourceId) {}
  virtual void onPlaybackStopped(SourceId) {}
  virtual void onBufferUnderrun(SourceId) {}
  virtual void onBufferRefilled(SourceId) {}
  virtual void onTags(SourceId, std::unique_ptr<const VectorOfTags>) {}
};

class MediaPlayerInterface {
 public:
  using SourceId = MediaPlayerObserverInterface::SourceId;
  // The id no source has; setSource's failure.
  static constexpr SourceId ERROR = 0;

  virtual ~MediaPlayerInterface() = default;
  // Each new source stops the one before; a source plays only after play(id).
  virtual SourceId setSource(std::shared_ptr<AttachmentReader> attachmentReader,
                             const AudioFormat* format = nullptr) = 0;
  virtual SourceId setSource(const std::string& url,
                             std::chrono::milliseconds offset = std::chrono::milliseconds::zero()) = 0;
  virtual SourceId setSource(std::shared_ptr<std::istream> stream, bool repeat) = 0;
  // Each gives false when the id is not the player's current source or the
  // call does not fit its state; the observer hears the outcome later.
  virtual bool play(SourceId id) = 0;
  virtual bool stop(SourceId id) = 0;
  virtual bool pause(SourceId id) = 0;
  virtual bool resume(SourceId id) = 0;
  virtual std::chrono::milliseconds getOffset(SourceId id) = 0;
  virtual uint64_t getNumBytesBuffered() = 0;
  virtual void setObserver(std::shared_ptr<MediaPlayerObserverInterface> observer) = 0;
};

class SpeakerInterface {
 public:
  // Which of the service's volume controls moves this speaker.
  enum class Type { AVS_SPEAKER_VOLUME = 0, AVS_ALERTS_VOLUME = 1 };
  struct SpeakerSettings {
    int8_t volume = 0;
    bool mute = false;
    bool operator==(const SpeakerSettings& other) const { return volume == other.volume && mute == other.mute; }
  };
  static constexpr int8_t MIN_VOLUME = 0;
  static constexpr int8_t MAX_VOLUME = 100;
  static constexpr int8_t MIN_ADJUST_VOLUME = -100;
  static constexpr int8_t MAX_ADJUST_VOLUME = 100;

  virtual ~SpeakerInterface() = default;
  virtual bool setVolume(int8_t volume) = 0;
  // Adds delta and clamps to MIN_VOLUME..MAX_VOLUME.
  virtual bool adjustVolume(int8_t delta) = 0;
  virtual bool setMute(bool mute) = 0;
  // False for a null out-pointer.
  virtual bool getSpeakerSettings(SpeakerSettings* settings) = 0;
  virtual Type getSpeakerType() = 0;
};

const char* speakerTypeName(SpeakerInterface::Type type);

}  // namespace alexaClientSDK
