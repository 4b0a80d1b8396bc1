/*
 * Gives tests a temporary folder on disk with helpers to put generated waves and bank texts in it,
 * and reads captured output back as samples. The folder lives as long as its object, which removes
 * it with all its contents.
 */
#include "soundFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>

#include "drel/audioUtil/waveFile.h"
#include "drel/util/fileUtils/fileUtils.h"

namespace Drel {
namespace AudioEngine {
namespace Testing {

std::vector<int16_t> Tone(size_t count, int amplitude, int period) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    // Starts at 0 and peaks a quarter period in: with amplitude 20000 and period 64, sample 16 is
    // 20000. The amplitude must fit 16 bits.
    samples[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * static_cast<double>(i) / period)));
  }
  return samples;
}

TemporarySoundFolder::TemporarySoundFolder(const std::string& folder) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it created.
  char pattern[] = "/tmp/soundfolderXXXXXX";
  // ADD_FAILURE, because the fatal checks return from the function and cannot be used in a
  // constructor or destructor.
  if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  _root = pattern;
  _banks = folder.empty() ? _root : _root + "/" + folder;
  Util::FileUtils::CreateDirectory(_banks, false, true);
}

TemporarySoundFolder::~TemporarySoundFolder() {
  const std::string command = "rm -rf '" + _root + "'";
  if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << _root;
}

void TemporarySoundFolder::WriteWave(const std::string& name, const std::vector<int16_t>& samples,
                                     uint32_t rate) const {
  AudioUtil::AudioChunkList chunks{samples};
  ASSERT_TRUE(AudioUtil::WaveFile::SaveFile(_banks + "/" + name, chunks, 1, rate));
}

void TemporarySoundFolder::WriteBank(const std::string& name, const std::string& text) const {
  // The stream is a temporary that closes at the end of the statement, so the text is on disk when
  // the engine loads it.
  std::ofstream(_banks + "/" + name) << text;
}

std::vector<int16_t> ReadCapture(const std::string& path) {
  const AudioUtil::AudioChunkList chunks = AudioUtil::WaveFile::ReadFile(path, 1u << 22);
  // Only the first chunk is returned; a file that yields none gives an empty vector, which the
  // callers' size checks catch.
  return chunks.empty() ? std::vector<int16_t>{} : chunks.front();
}

}  // namespace Testing
}  // namespace AudioEngine
}  // namespace Drel
