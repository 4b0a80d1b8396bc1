// The phrase-spotting kit: a session holds recognizers made from net files
// and searches made from search files (kitFiles.h); audio is piped through a
// recognizer and a spotted phrase is fetched as a result. Calls give 1 on
// success and 0 on failure; thfGetLastError then says why.
#pragma once

#include <cstddef>
#include <cstdint>

struct thf_t;
struct recog_t;
struct searchs_t;

// Statuses of thfRecogPipe.
constexpr uint16_t kThfRecogSilence = 0;
constexpr uint16_t kThfRecogListening = 2;
constexpr uint16_t kThfRecogDone = 3;

// Pipe modes: kThfPipeSpotting is always set; a recognizer that is not a
// phrase spotter is also given kThfPipeSpeechDetect.
constexpr int kThfPipeSpeechDetect = 1;
constexpr int kThfPipeSpotting = 2;

// Phrase-spotting settings of thfPhrasespotConfigSet.
constexpr int PS_SEQ_BUFFER = 1;

thf_t* thfSessionCreate();
void thfSessionDestroy(thf_t* session);
// The last failure's text, "" when none; valid until the next call.
const char* thfGetLastError(const thf_t* session);

// sdetFrames and reserved are kept for the file format's older decoders.
recog_t* thfRecogCreateFromFile(thf_t* session, const char* netFile, uint16_t sdetFrames, int reserved,
                                int speechDetection);
void thfRecogDestroy(recog_t* recog);
searchs_t* thfSearchCreateFromFile(thf_t* session, recog_t* recog, const char* searchFile, uint16_t nbest);
void thfSearchDestroy(searchs_t* search);
// Builds the decoder for the pair; the search must outlive its use.
int thfRecogInit(thf_t* session, recog_t* recog, searchs_t* search, int mode);
// 0 before thfRecogInit.
uint16_t thfRecogGetSampleRate(thf_t* session, recog_t* recog);
int thfPhrasespotConfigSet(thf_t* session, recog_t* recog, searchs_t* search, int key, float value);
int thfRecogReset(thf_t* session, recog_t* recog);
int thfRecogPipe(thf_t* session, recog_t* recog, size_t count, const int16_t* samples, int mode, uint16_t* status);
// After kThfRecogDone: the score (1..1000), the phrase with '_' between its
// words, and the alignment "start_ms end_ms" since the last reset. The texts
// live until the next pipe or reset.
int thfRecogResult(thf_t* session, recog_t* recog, float* score, const char** text, const char** alignment);
// Arms next to continue where current left off.
int thfRecogPrepSeq(thf_t* session, recog_t* next, recog_t* current);
