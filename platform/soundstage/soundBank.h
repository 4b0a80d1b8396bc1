// A sound bank is a JSON file beside its WAV files. Each event names its
// sound by file or by a wave-portal source, and may pick among sounds by a
// switch or state:
//   { "bank": "Dev",
//     "events": [
//       { "name": "Play__Dev_Robot__Pink_1Sec", "file": "pink.wav", "volume": 1.0, "loop": false,
//         "markers": [ { "id": 1, "label": "half", "position_ms": 500 } ],
//         "volumeParameters": [ "Robot_Qnr_Volume_Master" ] },
//       { "name": "Play__Robot_Qnr__External_Voice_Text", "source": "streamingWavePortal", "slot": 0 },
//       { "name": "Play__X", "switch": "Some_Group", "cases": { "Some_State": { "file": "x.wav" } },
//         "file": "default.wav" },
//       { "name": "Stop__X", "stop": "Play__X" },
//       { "name": "Pause__X", "pause": "Play__X" },
//       { "name": "Resume__X", "resume": "Play__X" } ] }
// Stop, pause and resume act on the target event's voices on the posting
// game object (on every game object when posted on all of them).
// Ids are the FNV-1 hashes of the lower-cased names unless "id" gives one.
// Files are names or relative paths inside the bank's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/soundstage/audioEngineTypes.h"

namespace Drel {
namespace AudioEngine {

// The engine's id of a name: FNV-1 (32 bits) of the name in lower case.
uint32_t AudioIdFromName(const std::string& name);

struct SoundMarker {
  uint32_t id = 0;
  uint32_t position = 0;  // output samples from the start of the sound
  std::string label;
};

struct SoundDefinition {
  enum class Source { None, File, WavePortal, StreamingWavePortal };
  Source source = Source::None;
  std::shared_ptr<const std::vector<float>> samples;  // mono, at the output rate
  uint8_t slot = 0;
  bool loop = false;
  float volume = 1.0f;
  std::vector<SoundMarker> markers;
};

struct EventDefinition {
  enum class Action { Play, Stop, Pause, Resume };
  enum class Selector { None, Switch, State };

  AudioEventId id = 0;
  std::string name;
  Action action = Action::Play;
  AudioEventId target = 0;  // Stop, Pause, Resume: the event whose voices they act on
  SoundDefinition sound;        // Play: the sound when no case matches
  Selector selector = Selector::None;
  uint32_t group = 0;
  std::map<uint32_t, SoundDefinition> cases;
  std::vector<AudioParameterId> volumeParameters;
};

struct SoundBank {
  std::string name;
  std::vector<EventDefinition> events;
  size_t audioBytes = 0;  // decoded samples held
};

// Reads the bank at path; samples are converted for outputRate. False when
// the file does not parse as a bank. An event that names a missing or bad
// WAV file, or would pass audioBudget bytes in all (0: no budget), is left
// out; each such problem is added to problems.
bool LoadSoundBank(const std::string& path, uint32_t outputRate, size_t audioBudget, SoundBank& bank,
                   std::vector<std::string>& problems);

}  // namespace AudioEngine
}  // namespace Drel
