/*
 * Puts a C-style interface of opaque handles over KeywordSpotter. A net file and a search file are
 * each parsed into partial settings, which thfRecogInit merges to build the spotter; before that,
 * piping, resetting and fetching results fail. thfRecogPipe then feeds audio and collects hits in
 * the recognizer, and thfRecogResult hands them out one at a time. Failures return 0 or null and
 * leave their reason in the session, if one was given.
 */
#include "platform/wakeWord/thfKit.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/wakeWord/keywordSpotter.h"

using Drel::WakeWord::KeywordSpotter;
using Drel::WakeWord::SpotterSettings;

namespace {

int Fail(thf_t* session, const std::string& reason);

}  // namespace

// The error text stays after later successes, so it means something only right after a failed
// call.
struct thf_t {
  std::string lastError;
};

// Keeps the net file's settings until thfRecogInit builds the spotter from them. resultText and
// alignment own the memory behind the pointers that thfRecogResult gives out.
struct recog_t {
  SpotterSettings net;
  std::unique_ptr<KeywordSpotter> spotter;
  bool speechDetection = false;
  std::vector<KeywordSpotter::Hit> hits;
  std::string resultText;
  std::string alignment;
};

struct searchs_t {
  SpotterSettings search;
};

namespace {

// Returns 0 so that callers can store the reason and report failure in one statement. Without a
// session the reason is dropped.
int Fail(thf_t* session, const std::string& reason) {
  if (session != nullptr) session->lastError = reason;
  return 0;
}

bool ReadKitFile(thf_t* session, const char* path, std::string* text) {
  // The null check comes first, so ReadSmallFile is never given a null path; the read is limited
  // to kMostKitFileBytes.
  if (path == nullptr || !Drel::WakeWord::ReadSmallFile(path, Drel::WakeWord::kMostKitFileBytes, text)) {
    Fail(session, std::string("cannot read ") + (path != nullptr ? path : "(null)"));
    return false;
  }
  return true;
}

}  // namespace

thf_t* thfSessionCreate() { return new thf_t(); }

void thfSessionDestroy(thf_t* session) { delete session; }

const char* thfGetLastError(const thf_t* session) { return session != nullptr ? session->lastError.c_str() : ""; }

recog_t* thfRecogCreateFromFile(thf_t* session, const char* netFile, uint16_t, int, int speechDetection) {
  if (session == nullptr) return nullptr;
  std::string text;
  if (!ReadKitFile(session, netFile, &text)) return nullptr;
  // Held by a unique_ptr so that a parse failure frees it; release() at the end passes ownership
  // to the caller, who returns it through thfRecogDestroy.
  auto recog = std::make_unique<recog_t>();
  std::string error;
  const std::string path = netFile;
  const size_t slash = path.rfind('/');
  // The net file's folder: "/a/b.net" gives "/a", "b.net" gives ".", and for "/b.net" the minimum
  // length of 1 keeps the root "/".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
  if (!Drel::WakeWord::ParseNetText(text, Drel::WakeWord::DefaultModelRoot(), folder, &recog->net, &error)) {
    Fail(session, std::string(netFile) + ": " + error);
    return nullptr;
  }
  recog->speechDetection = speechDetection != 0;
  return recog.release();
}

void thfRecogDestroy(recog_t* recog) { delete recog; }

searchs_t* thfSearchCreateFromFile(thf_t* session, recog_t* recog, const char* searchFile, uint16_t) {
  // recog is only checked here; a search is tied to a recognizer first in thfRecogInit.
  if (session == nullptr || recog == nullptr) return nullptr;
  std::string text;
  if (!ReadKitFile(session, searchFile, &text)) return nullptr;
  auto search = std::make_unique<searchs_t>();
  std::string error;
  if (!Drel::WakeWord::ParseSearchText(text, &search->search, &error)) {
    Fail(session, std::string(searchFile) + ": " + error);
    return nullptr;
  }
  return search.release();
}

void thfSearchDestroy(searchs_t* search) { delete search; }

int thfRecogInit(thf_t* session, recog_t* recog, searchs_t* search, int) {
  if (session == nullptr || recog == nullptr || search == nullptr) return Fail(session, "no recognizer or search");
  // Works on a copy, so the search keeps its own settings. The net's settings are merged in next,
  // and waitsForPhraseEnd is set last so that neither file decides it.
  SpotterSettings settings = search->search;
  Drel::WakeWord::TakeNetSettings(recog->net, &settings);
  // The robot's recognizer is fed while voice is active and some time after.
  settings.waitsForPhraseEnd = true;
  std::string error;
  // Replaces an earlier spotter even when creation fails; the recognizer then counts as not
  // initialised.
  recog->spotter = KeywordSpotter::Create(settings, &error);
  if (recog->spotter == nullptr) return Fail(session, error);
  return 1;
}

uint16_t thfRecogGetSampleRate(thf_t*, recog_t* recog) {
  return recog != nullptr && recog->spotter != nullptr ? Drel::WakeWord::kSampleRate_hz : 0;
}

int thfPhrasespotConfigSet(thf_t* session, recog_t* recog, searchs_t*, int key, float value) {
  if (recog == nullptr) return Fail(session, "no recognizer");
  // Sequence buffering needs no setting here: a hit keeps the audio after it.
  if (key != PS_SEQ_BUFFER || !(value >= 0.0f)) return Fail(session, "unknown phrase-spotting setting");
  return 1;
}

int thfRecogReset(thf_t* session, recog_t* recog) {
  if (recog == nullptr || recog->spotter == nullptr) return Fail(session, "recognizer not initialised");
  // Waiting hits are dropped even if the restart then fails.
  recog->hits.clear();
  if (!recog->spotter->Restart()) return Fail(session, recog->spotter->LastError());
  return 1;
}

int thfRecogPipe(thf_t* session, recog_t* recog, size_t count, const int16_t* samples, int, uint16_t* status) {
  if (recog == nullptr || recog->spotter == nullptr) return Fail(session, "recognizer not initialised");
  // A null pointer is accepted with a count of 0.
  if (samples == nullptr && count != 0) return Fail(session, "no samples");
  if (!recog->spotter->Process(samples, count, &recog->hits)) return Fail(session, recog->spotter->LastError());
  // Done is reported as long as any hit waits, including one from an earlier call, so fetch all
  // results before relying on the other two statuses.
  if (status != nullptr) {
    *status = !recog->hits.empty()           ? kThfRecogDone
              : recog->spotter->InSpeech()   ? kThfRecogListening
                                             : kThfRecogSilence;
  }
  return 1;
}

// Takes the oldest hit off the list, so repeated calls walk through them until "no result". Each
// success overwrites the texts of the one before; copy them first if they are still needed.
int thfRecogResult(thf_t* session, recog_t* recog, float* score, const char** text, const char** alignment) {
  if (recog == nullptr || recog->spotter == nullptr) return Fail(session, "recognizer not initialised");
  if (recog->hits.empty()) return Fail(session, "no result");
  // A copy, because the erase below would invalidate a reference.
  const KeywordSpotter::Hit hit = recog->hits.front();
  recog->hits.erase(recog->hits.begin());
  recog->resultText = hit.text;
  for (char& c : recog->resultText) {
    if (c == ' ') c = '_';
  }
  // Multiplied before dividing, as integer division the other way round would lose the fraction.
  const int msPerFrame = 1000 * Drel::WakeWord::kSamplesPerFrame / Drel::WakeWord::kSampleRate_hz;
  // endFrame is the last frame of the phrase, hence the + 1: with 10 ms frames, 50 to 119 becomes
  // "500 1200". The 64-bit product keeps long runs from overflowing.
  recog->alignment = std::to_string(int64_t{hit.startFrame} * msPerFrame) + " " +
                     std::to_string((int64_t{hit.endFrame} + 1) * msPerFrame);
  if (score != nullptr) *score = static_cast<float>(hit.confidence);
  if (text != nullptr) *text = recog->resultText.c_str();
  if (alignment != nullptr) *alignment = recog->alignment.c_str();
  return 1;
}

int thfRecogPrepSeq(thf_t* session, recog_t* next, recog_t* current) {
  // next must already have been through thfRecogInit; the reset then drops its waiting hits.
  if (next == nullptr || current == nullptr || next->spotter == nullptr) {
    return Fail(session, "recognizer not initialised");
  }
  return thfRecogReset(session, next);
}
