// Fuzz entries of the media players, shared by the fuzzers and by the test
// that replays their kept inputs: any bytes as an attachment played through a
// real player and the audio engine, and any bytes as a player's settings file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Drel {
namespace Zorvel {
void FeedMp3FuzzInput(const uint8_t* data, size_t size);
void FeedSpeakerSettingsFuzzInput(const uint8_t* data, size_t size);
}  // namespace Zorvel
}  // namespace Drel
