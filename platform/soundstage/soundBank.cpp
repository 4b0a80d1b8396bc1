/*
 * Turns a JSON bank file into event definitions with their audio already converted to mono at the
 * output rate. LoadSoundBank reads and parses the text, then BankReader goes through the events:
 * ReadEvent settles id, action and selector, ReadSound the source, volume and markers, and
 * ReadFile loads the audio within the budget. A bad event is reported in problems and left out
 * while the others still load, so a result of true does not mean that problems is empty.
 */
#include "platform/soundstage/soundBank.h"

#include <json/json.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "drel/util/paths/systemPaths.h"
#include "platform/soundstage/audioWaveFileReader.h"

namespace Drel {
namespace AudioEngine {

// The 32-bit FNV-1 hash of the name with ASCII capitals lowered, so "Play_Hit" and "play_hit"
// share an id. The multiplication comes before the xor; swapping them would change the ids.
uint32_t AudioIdFromName(const std::string& name) {
  uint32_t value = 2166136261u;
  for (const char c : name) {
    // The unsigned cast keeps bytes above 127 from being sign-extended, which would alter the
    // upper bits of the hash.
    const auto byte = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    value = (value * 16777619u) ^ byte;
  }
  return value;
}

namespace {

constexpr size_t kMaxBankFileSize = 1024 * 1024;

// Holds the bank and the problem list by reference, so both must outlive the reader.
class BankReader {
 public:
  BankReader(std::string folder, uint32_t outputRate, size_t budget, SoundBank& bank,
             std::vector<std::string>& problems)
      : _folder(std::move(folder)), _outputRate(outputRate), _budget(budget), _bank(bank), _problems(problems) {}

  void ReadEvents(const Json::Value& events) {
    for (const Json::Value& entry : events) {
      EventDefinition event;
      // The event is built aside and moved in only when it is complete, so the bank holds no
      // half-read events.
      if (ReadEvent(entry, event)) _bank.events.push_back(std::move(event));
    }
  }

 private:
  void Problem(const std::string& where, const std::string& what) { _problems.push_back(where + ": " + what); }

  // A member that is a number is the id itself, a text is hashed.
  static bool ReadId(const Json::Value& value, uint32_t& id) {
    // Text is hashed even when it consists of digits, so "12" and 12 are different ids.
    if (value.isString() && !value.asString().empty()) {
      id = AudioIdFromName(value.asString());
      return true;
    }
    // Zero, negative and fractional numbers are refused as ids.
    if (value.isUInt() && value.asUInt() != 0) {
      id = value.asUInt();
      return true;
    }
    return false;
  }

  bool ReadEvent(const Json::Value& entry, EventDefinition& event) {
    if (!entry.isObject()) {
      Problem("event", "not an object");
      return false;
    }
    // A name of another type counts as empty instead of failing, since an id may still identify
    // the event.
    event.name = entry.get("name", "").isString() ? entry.get("name", "").asString() : "";
    const std::string where = "event '" + event.name + "'";
    // An "id" member takes precedence over the name, and a bad one is an error even when the name
    // is usable.
    if (entry.isMember("id") ? !ReadId(entry["id"], event.id) : !ReadId(entry["name"], event.id)) {
      Problem(where, "no name or id");
      return false;
    }
    static const std::pair<const char*, EventDefinition::Action> kTargetActions[] = {
        {"stop", EventDefinition::Action::Stop},
        {"pause", EventDefinition::Action::Pause},
        {"resume", EventDefinition::Action::Resume}};
    // The first member found in the order stop, pause, resume decides the action. Such an event
    // needs only its target, so sounds and parameters in the entry are not read.
    for (const auto& [member, action] : kTargetActions) {
      if (!entry.isMember(member)) continue;
      event.action = action;
      if (!ReadId(entry[member], event.target)) {
        Problem(where, "\"" + std::string(member) + "\" names no event");
        return false;
      }
      return true;
    }
    // An entry without this member yields a null value, which iterates as empty.
    for (const Json::Value& parameter : entry["volumeParameters"]) {
      uint32_t id = 0;
      if (!ReadId(parameter, id)) {
        Problem(where, "bad volume parameter");
        return false;
      }
      event.volumeParameters.push_back(id);
    }
    const bool hasSwitch = entry.isMember("switch");
    // With both members present, "switch" wins and "state" is ignored.
    if (hasSwitch || entry.isMember("state")) {
      event.selector = hasSwitch ? EventDefinition::Selector::Switch : EventDefinition::Selector::State;
      if (!ReadId(entry[hasSwitch ? "switch" : "state"], event.group) || !entry["cases"].isObject()) {
        Problem(where, "a selector needs a group and \"cases\"");
        return false;
      }
      for (const std::string& caseName : entry["cases"].getMemberNames()) {
        SoundDefinition sound;
        // One bad case rejects the whole event, so a selector is not left with silent gaps.
        if (!ReadSound(entry["cases"][caseName], where + " case '" + caseName + "'", sound)) return false;
        // Keyed by the same hash as ids, so case names that differ only in ASCII capitals share
        // one entry.
        event.cases[AudioIdFromName(caseName)] = std::move(sound);
      }
    }
    // Runs for selector events too, which can therefore carry a sound of their own beside the
    // cases.
    return ReadSound(entry, where, event.sound);
  }

  // Serves both plain events and single cases; where carries the event and case name into the
  // messages. An entry with neither source nor file is accepted and leaves the source at its
  // default.
  bool ReadSound(const Json::Value& entry, const std::string& where, SoundDefinition& sound) {
    if (!entry.isObject()) {
      Problem(where, "not an object");
      return false;
    }
    sound.loop = entry.get("loop", false).isBool() && entry.get("loop", false).asBool();
    const Json::Value& volume = entry["volume"];
    if (!volume.isNull()) {
      // The negated comparison also refuses NaN, and the finite check catches numbers too large
      // for a float.
      if (!volume.isNumeric() || !(volume.asFloat() >= 0.0f) || !std::isfinite(volume.asFloat())) {
        Problem(where, "bad volume");
        return false;
      }
      sound.volume = volume.asFloat();
    }
    const std::string source = entry.get("source", "").isString() ? entry.get("source", "").asString() : "";
    if (source == "wavePortal") {
      sound.source = SoundDefinition::Source::WavePortal;
    } else if (source == "streamingWavePortal") {
      const Json::Value& slot = entry["slot"];
      // The range check makes the narrowing to uint8_t below lossless.
      if (!slot.isUInt() || slot.asUInt() > 255) {
        Problem(where, "a streaming source needs a slot of 0 to 255");
        return false;
      }
      sound.source = SoundDefinition::Source::StreamingWavePortal;
      sound.slot = static_cast<uint8_t>(slot.asUInt());
    } else if (!source.empty()) {
      // A source that is named has to be known; "file" is looked at only when no source is given.
      Problem(where, "unknown source '" + source + "'");
      return false;
    } else if (entry.isMember("file")) {
      if (!ReadFile(entry["file"], where, sound)) return false;
    }
    for (const Json::Value& marker : entry["markers"]) {
      const Json::Value& position = marker["position_ms"];
      if (!marker.isObject() || !position.isNumeric() || !(position.asDouble() >= 0.0) ||
          position.asDouble() > 86400000.0) {
        Problem(where, "bad marker");
        return false;
      }
      SoundMarker parsed;
      parsed.id = marker.get("id", 0).isUInt() ? marker.get("id", 0).asUInt() : 0;
      parsed.label = marker.get("label", "").isString() ? marker.get("label", "").asString() : "";
      // From milliseconds to output frames, with fractions dropped: 1500 ms at 32000 Hz is frame
      // 48000. At that rate the latest position allowed above becomes frame 2764800000, which
      // still fits 32 bits.
      parsed.position = static_cast<uint32_t>(position.asDouble() * _outputRate / 1000.0);
      sound.markers.push_back(std::move(parsed));
    }
    return true;
  }

  bool ReadFile(const Json::Value& file, const std::string& where, SoundDefinition& sound) {
    // Refused before the path is joined to the folder, so a bank cannot name files elsewhere.
    if (!file.isString() || !Util::IsSafeRelativePath(file.asString())) {
      Problem(where, "the file must be a relative path inside the bank's folder");
      return false;
    }
    const std::string path = _folder + "/" + file.asString();
    std::string error;
    const std::unique_ptr<StandardWaveDataContainer> wave = AudioWaveFileReader::LoadWaveFile(path, &error);
    if (!wave) {
      Problem(where, "'" + file.asString() + "': " + error);
      return false;
    }
    // Checked before converting: a low rate grows at the output rate.
    const size_t frames = wave->audioBuffer.size() / wave->numberOfChannels;
    // One second at 8000 Hz, converted to 32000 Hz, is estimated at (32000 + 1) * 4 = 128004
    // bytes. The extra frame covers the rounding up in the conversion.
    const size_t bytes = (frames * static_cast<uint64_t>(_outputRate) / wave->sampleRate + 1) * sizeof(float);
    // A budget of 0 means no limit. The total covers what the bank has already loaded, so the
    // order of events decides which files still fit.
    if (_budget != 0 && _bank.audioBytes + bytes > _budget) {
      Problem(where, "'" + file.asString() + "' does not fit the audio memory budget");
      return false;
    }
    auto samples = std::make_shared<const std::vector<float>>(ToMono(*wave, _outputRate));
    // Adds the converted size, not the estimate above.
    _bank.audioBytes += samples->size() * sizeof(float);
    sound.source = SoundDefinition::Source::File;
    sound.samples = std::move(samples);
    return true;
  }

  std::string _folder;
  uint32_t _outputRate;
  size_t _budget;
  SoundBank& _bank;
  std::vector<std::string>& _problems;
};

}  // namespace

bool LoadSoundBank(const std::string& path, uint32_t outputRate, size_t audioBudget, SoundBank& bank,
                   std::vector<std::string>& problems) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    problems.push_back(path + ": cannot be read");
    return false;
  }
  // One byte more than the limit is requested, so an oversized file shows itself without a
  // separate size query: 1048576 bytes pass, 1048577 do not.
  std::string text(kMaxBankFileSize + 1, '\0');
  file.read(&text[0], static_cast<std::streamsize>(text.size()));
  // A shorter file ends the read early, which is the normal case; gcount gives the bytes that
  // arrived.
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > kMaxBankFileSize) {
    problems.push_back(path + ": larger than a bank may be");
    return false;
  }
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The object test has to come before the "events" lookup, because jsoncpp does not allow a
  // lookup by name on an array or a plain value.
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject() ||
      !root["events"].isArray()) {
    problems.push_back(path + ": not a sound bank" + (errors.empty() ? "" : " (" + errors + ")"));
    return false;
  }
  bank.name = root.get("bank", "").isString() ? root.get("bank", "").asString() : "";
  // File names in the bank are relative to its own folder: "banks/a.json" gives "banks", and a
  // bare "a.json" gives an empty string that becomes "." below.
  const std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  BankReader(folder.empty() ? "." : folder, outputRate, audioBudget, bank, problems).ReadEvents(root["events"]);
  return true;
}

}  // namespace AudioEngine
}  // namespace Drel
