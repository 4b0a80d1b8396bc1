// The encoded built-in sounds, generated into the build from the patterns of
// makeSound.py.
#pragma once

#include <cstddef>

namespace alexaClientSDK {
namespace builtinSounds {

struct Sound {
  const char* name;
  const unsigned char* bytes;
  size_t size;
};

extern const Sound kSounds[];
extern const size_t kSoundCount;

}  // namespace builtinSounds
}  // namespace alexaClientSDK
