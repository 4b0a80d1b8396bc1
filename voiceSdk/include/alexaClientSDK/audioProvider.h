// What a recognition reads its audio from: a stream, its format and how the
// stream may be used.
#pragma once

#include <memory>
#include <string>

#include "alexaClientSDK/sharedDataStream.h"

namespace alexaClientSDK {

struct AudioFormat {
  enum class Encoding { LPCM, OPUS };
  enum class Endianness { LITTLE, BIG };
  enum class Layout { NON_INTERLEAVED, INTERLEAVED };
  Encoding encoding = Encoding::LPCM;
  Endianness endianness = Endianness::LITTLE;
  unsigned int sampleRateHz = 16000;
  unsigned int sampleSizeInBits = 16;
  unsigned int numChannels = 1;
  bool dataSigned = true;
  Layout layout = Layout::INTERLEAVED;
};

enum class ASRProfile { CLOSE_TALK, NEAR_FIELD, FAR_FIELD };

struct AudioProvider {
  AudioProvider() = default;
  AudioProvider(std::shared_ptr<SharedDataStream> stream, const AudioFormat& format, ASRProfile profile,
                bool alwaysReadable, bool canOverride, bool canBeOverridden)
      : stream(std::move(stream)),
        format(format),
        profile(profile),
        alwaysReadable(alwaysReadable),
        canOverride(canOverride),
        canBeOverridden(canBeOverridden) {}
  // A provider without a stream, for "no audio".
  static const AudioProvider& null();
  explicit operator bool() const { return stream != nullptr; }

  std::shared_ptr<SharedDataStream> stream;
  AudioFormat format;
  ASRProfile profile = ASRProfile::NEAR_FIELD;
  bool alwaysReadable = false;
  bool canOverride = false;
  bool canBeOverridden = false;
};

// Echo-spatial-perception figures of a wake word; empty when not measured.
struct ESPData {
  std::string voiceEnergy;
  std::string ambientEnergy;
  static const ESPData& getEmptyESPData();
  bool isEmpty() const { return voiceEnergy.empty() && ambientEnergy.empty(); }
};

class ESPDataProviderInterface {
 public:
  virtual ~ESPDataProviderInterface() = default;
  virtual ESPData getESPData() = 0;
  virtual bool isEnabled() const = 0;
  virtual void disable() = 0;
  virtual void enable() = 0;
};

// A provider for devices that measure nothing: always empty figures.
class DummyESPDataProvider : public ESPDataProviderInterface {
 public:
  ESPData getESPData() override { return ESPData::getEmptyESPData(); }
  bool isEnabled() const override { return _enabled; }
  void disable() override { _enabled = false; }
  void enable() override { _enabled = true; }

 private:
  bool _enabled = false;
};

}  // namespace alexaClientSDK
