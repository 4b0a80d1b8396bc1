/*
 * Console commands start a capture in one shared state, and the face path then feeds it.
 * CaptureFace opens an output and sets framesRemaining; from then on CaptureFaceHook passes new
 * faces to RecordFrame, and CaptureFaceTick passes the last face when a tick brought none.
 * RecordFrame converts the face, hands it to the one open writer, and calls FinishCapture after
 * the last frame or a failed write. CaptureFaceImage stands apart: it encodes the streamer's
 * current face at once. A data platform must be set before the commands can write, and within a
 * tick the hook must run before CaptureFaceTick.
 */
#include "animProcess/animation/capture/faceCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "animProcess/animation/capture/gifWriters.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "coretech/common/data/dataPlatform.h"
#include "coretech/vision/image/image.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "webServerProcess/src/webQuery.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr const char* kDefaultFileName = "screenshot.tga";
constexpr const char* kFaceImageFolder = "dev_face_imgs";
constexpr int kGifRepeatForever = 0;
// NeuQuantGifWriter::Begin clamps this to 255.
constexpr int kGifColours = 256;
// Hundredths of a second: 4 is 0.04 s a frame, or 25 frames a second, whatever the real pace. The
// kd-tree writer gets measured times instead.
constexpr uint16_t kNeuQuantFrameDelay = 4;
constexpr int kPngQuality = 90;
constexpr size_t kTgaHeaderSize = 18;

// One frame of 32-bit pixels after an 18-byte uncompressed true-colour TGA
// header (8 alpha bits, top-left origin).
class RawFaceFile {
 public:
  // Covers the paths that skip End, such as a header write that failed after the file was opened.
  ~RawFaceFile() {
    if (_fd >= 0) close(_fd);
  }
  bool Create(const std::string& path, int width, int height) {
    _fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (_fd < 0) return false;
    // Width and height go low byte first: a width of 300 is stored as 44, 1.
    const uint8_t header[kTgaHeaderSize] = {0,  // id length
                                            0,  // no colour map
                                            2,  // uncompressed true colour
                                            0, 0, 0, 0, 0,  // colour map fields
                                            0, 0, 0, 0,     // x and y origin
                                            static_cast<uint8_t>(width & 0xFF),
                                            static_cast<uint8_t>(width >> 8),
                                            static_cast<uint8_t>(height & 0xFF),
                                            static_cast<uint8_t>(height >> 8),
                                            32,
                                            0x28};
    return Util::FileUtils::WriteAll(_fd, header, sizeof(header));
  }
  bool WriteFrame(const Vision::ImageRGBA& frame) {
    for (int row = 0; row < frame.GetNumRows(); ++row) {
      if (!Util::FileUtils::WriteAll(_fd, frame.GetRow(row), sizeof(Vision::PixelRGBA) * frame.GetNumCols())) {
        return false;
      }
    }
    return true;
  }
  bool End() {
    // The descriptor is forgotten even if close fails, so the destructor cannot close the same
    // number again after it has been reused.
    const bool ok = close(_fd) == 0;
    _fd = -1;
    return ok;
  }

 private:
  int _fd = -1;
};

struct CaptureState {
  FaceCaptureView view;
  std::unique_ptr<Util::Data::DataPlatform> dataPlatform;

  std::string fileName = kDefaultFileName;
  // Above 0 exactly while a capture runs, so it doubles as the "busy" flag; it equals
  // framesRequested minus framesWritten during the run.
  int framesRemaining = 0;
  int framesRequested = 0;
  int framesWritten = 0;
  clock_t lastClock = 0;
  // At most one of these is set while a capture runs.
  std::unique_ptr<RawFaceFile> raw;
  std::unique_ptr<NeuQuantGifWriter> neuQuantGif;
  std::unique_ptr<KdTreeGifWriter> kdTreeGif;
  Vision::ImageRGBA frame;
  // The last face the hook saw: what the display shows until a new frame comes.
  Vision::ImageRGB565 lastFace;
  // Set by the hook and cleared by the tick, so a face already recorded in this tick is not
  // recorded again at its end.
  bool faceThisTick = false;
};

CaptureState& State() {
  // Built on the first call, so it is ready for callers that run during static initialisation too.
  static CaptureState state;
  return state;
}

// A capture name names a file directly inside the cache folder.
bool IsBareFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // The cast lets UTF-8 names through: where char is signed, byte 0xC3 is -61 and would
    // otherwise count as a control character.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string Escaped(const std::string& text) { return WebService::EscapeHtml(text); }

std::string CacheLink(const std::string& fileName) {
  const std::string escaped = Escaped(fileName);
  return "<a href=\"/cache/" + escaped + "\">" + escaped;
}

void FinishCapture(CaptureState& state) {
  // End comes before the resets because it reports whether the file was completed; the destructors
  // would close it silently. Failed captures come through here too, and what they wrote stays on
  // disk.
  bool ok = true;
  if (state.raw) ok = state.raw->End();
  if (state.neuQuantGif) ok = state.neuQuantGif->End();
  if (state.kdTreeGif) ok = state.kdTreeGif->End();
  if (!ok) {
    LOG_WARNING("FaceCapture.FinishFailed", "Could not finish %s", state.fileName.c_str());
  }
  state.raw.reset();
  state.neuQuantGif.reset();
  state.kdTreeGif.reset();
  state.framesRemaining = 0;
}

// Starts the output the name asks for; the frames to record, 0 on failure.
int StartOutput(CaptureState& state, const std::string& path, int numFrames) {
  // The match is case-sensitive and may be anywhere in the name: "a.gif" gets the NeuQuant writer,
  // "a.GIF" the kd-tree writer, and "a.Gif" falls through to raw TGA. On failure the writer is
  // reset, so none is left behind while no capture runs.
  if (state.fileName.find(".gif") != std::string::npos) {
    state.neuQuantGif = std::make_unique<NeuQuantGifWriter>();
    if (state.neuQuantGif->Begin(path, kFaceWidth, kFaceHeight, kGifRepeatForever, kGifColours)) return numFrames;
    state.neuQuantGif.reset();
    return 0;
  }
  if (state.fileName.find(".GIF") != std::string::npos) {
    state.kdTreeGif = std::make_unique<KdTreeGifWriter>();
    // The delay of 0 makes Begin leave out the loop extension; the real delays come with the
    // frames.
    if (state.kdTreeGif->Begin(path, kFaceWidth, kFaceHeight, 0)) return numFrames;
    state.kdTreeGif.reset();
    return 0;
  }
  state.raw = std::make_unique<RawFaceFile>();
  // A TGA holds one image, so the requested frame count is ignored and 1 is returned.
  if (state.raw->Create(path, kFaceWidth, kFaceHeight)) return 1;
  state.raw.reset();
  return 0;
}

void CaptureFace(Util::ConsoleFunctionContextRef context) {
  CaptureState& state = State();
  Util::IConsoleChannel& out = *context->channel;
  // Starting again now would replace the writer that is still recording, so the running capture
  // wins. This and the checks below return before any state changes.
  if (state.framesRemaining > 0) {
    out.Write(("Capture already in progress as " + CacheLink(state.fileName) + "</html>\n").c_str());
    return;
  }
  const std::string fileName =
      Util::ConsoleArg_Has(context, "filename") ? ConsoleArg_Get_String(context, "filename") : kDefaultFileName;
  const int numFrames = Util::ConsoleArg_GetOptional_Int(context, "numFrames", 1);
  if (!IsBareFileName(fileName)) {
    out.Write(("<html>\nError: " + Escaped(fileName) + " is not a file name in the cache folder\n</html>\n").c_str());
    return;
  }
  // A count of 0 would look like StartOutput's failure result.
  if (numFrames < 1) {
    out.Write("<html>\nError: numFrames must be 1 or more\n</html>\n");
    return;
  }
  if (!state.dataPlatform) {
    out.Write("<html>\nError: no cache folder to capture into\n</html>\n");
    return;
  }

  // Must be set before StartOutput, which picks the format from state.fileName.
  state.fileName = fileName;
  const std::string path = state.dataPlatform->resourcePath(Util::Data::DataPlatform::Scope::Cache, fileName);
  state.framesRequested = StartOutput(state, path, numFrames);
  state.framesRemaining = state.framesRequested;
  state.framesWritten = 0;
  // The first kd-tree frame's delay is measured from here.
  state.lastClock = clock();

  if (state.framesRemaining > 0) {
    out.Write(("<html>\nCapturing frames as " + CacheLink(fileName) +
               "</a>\nOne frame a tick: while no new frame comes, the face on the display is recorded again.\n"
               "</html>\n")
                  .c_str());
  } else {
    out.Write(("<html>\nError: unable to open file " + CacheLink(fileName) + "\n</html>\n").c_str());
  }
}

void CaptureFaceImage(Util::ConsoleFunctionContextRef context) {
  CaptureState& state = State();
  if (state.view.faceImage == nullptr) return;
  if (!state.dataPlatform) {
    context->channel->Write("<html>\nError: no cache folder to save into\n</html>\n");
    return;
  }
  // The view's functions may be unset, and calling an empty std::function throws. With both unset
  // the name becomes "_0.png"; with "happy" and frame 12 it is "happy_12.png".
  const std::string animationName = state.view.streamingAnimationName ? state.view.streamingAnimationName() : "";
  const uint32_t frame = state.view.manualPlaybackFrame ? state.view.manualPlaybackFrame() : 0;
  const std::string fileName = animationName + "_" + std::to_string(frame) + ".png";
  // The animation name comes from outside, so a slash in it must not lead out of the image folder.
  if (!IsBareFileName(fileName)) {
    LOG_WARNING("FaceCapture.CaptureFaceImage.BadName", "Animation name makes no file name: %s",
                animationName.c_str());
    context->channel->Write(("<html>\nError: " + Escaped(fileName) + " is not a file name\n</html>\n").c_str());
    return;
  }

  const std::string folder = state.dataPlatform->resourcePath(Util::Data::DataPlatform::Scope::Cache,
                                                              kFaceImageFolder);
  Util::FileUtils::CreateDirectory(folder, false, true, 0770);
  const std::string path = folder + "/" + fileName;
  if (Util::FileUtils::FileExists(path)) Util::FileUtils::DeleteFile(path);

  // Encoded here and written through our own file utilities, so the file is
  // written on a close-on-exec descriptor and appears whole.
  cv::Mat converted;
  state.view.faceImage->ConvertToCvFormat(converted);
  std::vector<uint8_t> png;
  bool ok = false;
  try {
    // imencode reports some failures by throwing. Catching here leaves ok false, so both kinds of
    // failure reach the same error reply below.
    ok = !converted.empty() && cv::imencode(".png", converted, png, {cv::IMWRITE_JPEG_QUALITY, kPngQuality});
  } catch (const cv::Exception& e) {
    LOG_WARNING("FaceCapture.CaptureFaceImage.EncodeFailed", "%s", e.what());
  }
  if (!ok || !Util::FileUtils::WriteFile(path, png)) {
    LOG_WARNING("FaceCapture.CaptureFaceImage.SaveFailed", "Could not save %s", path.c_str());
    context->channel->Write(("<html>\nError: could not save " + Escaped(fileName) + "\n</html>\n").c_str());
  }
}

void ClearCapturedFaces(Util::ConsoleFunctionContextRef context) {
  CaptureState& state = State();
  if (!state.dataPlatform) return;
  const std::string folder = state.dataPlatform->resourcePath(Util::Data::DataPlatform::Scope::Cache,
                                                              kFaceImageFolder);
  if (!Util::FileUtils::DirectoryExists(folder)) return;
  std::error_code error;
  // The error_code overload reports failure through error instead of throwing a filesystem_error.
  // The folder itself goes too; CaptureFaceImage creates it again. CaptureFace's files lie outside
  // it and stay.
  std::filesystem::remove_all(folder, error);
  if (error) {
    LOG_WARNING("FaceCapture.ClearCapturedFaces.Failed", "Could not delete %s: %s", folder.c_str(),
                error.message().c_str());
    context->channel->Write(("<html>\nError: could not delete " + Escaped(kFaceImageFolder) + "\n</html>\n").c_str());
  }
}

// CaptureFace looks its arguments up by the names in this string, so a rename must be made in both
// places.
Util::IConsoleFunction gCaptureFace("CaptureFace", CaptureFace, "Face",
                                    "optional const char* filename, optional int numFrames");
Util::IConsoleFunction gCaptureFaceImage("CaptureFaceImage", CaptureFaceImage, "ManualAnimationPlayback", "");
Util::IConsoleFunction gClearCapturedFaces("ClearCapturedFaces", ClearCapturedFaces, "ManualAnimationPlayback", "");

}  // namespace

void SetFaceCaptureView(const FaceCaptureView& view) { State().view = view; }

// Drops the borrowed pointers before the streamer goes away. CaptureFaceImage then returns at its
// null check, while a running CaptureFace goes on, since it takes its frames from the hook and the
// tick.
void ClearFaceCaptureView() { State().view = FaceCaptureView(); }

void SetFaceCaptureDataPlatform(const Util::Data::DataPlatform& dataPlatform) {
  // A running capture is not redirected: its file is already open.
  State().dataPlatform = std::make_unique<Util::Data::DataPlatform>(dataPlatform);
}

namespace {

void RecordFrame(CaptureState& state, const Vision::ImageRGB565& faceImage) {
  // Taken before the conversion and the write, so the time they use counts towards the next
  // frame's delay.
  const clock_t now = clock();
  // The buffer is kept between frames and replaced when the size changes.
  if (state.frame.GetNumRows() != faceImage.GetNumRows() || state.frame.GetNumCols() != faceImage.GetNumCols()) {
    state.frame = Vision::ImageRGBA(faceImage.GetNumRows(), faceImage.GetNumCols());
  }
  state.frame.SetFromRGB565(faceImage, 255);

  bool ok = true;
  if (state.raw) {
    // The header already promises kFaceWidth by kFaceHeight, so another size would make the file
    // unreadable. The GIF writers check the size themselves.
    ok = faceImage.GetNumCols() == kFaceWidth && faceImage.GetNumRows() == kFaceHeight &&
         state.raw->WriteFrame(state.frame);
  } else if (state.kdTreeGif) {
    const clock_t elapsed = now - state.lastClock;
    // With 1,000,000 clocks per second, 33,000 elapsed ticks give 3 hundredths. A clock that did
    // not advance gives 0, and the cap below stops long gaps from wrapping in the 16-bit delay.
    const uint64_t hundredths = elapsed > 0 ? static_cast<uint64_t>(elapsed) * 100 / CLOCKS_PER_SEC : 0;
    ok = state.kdTreeGif->WriteFrame(state.frame, static_cast<uint16_t>(std::min<uint64_t>(hundredths, 65535)));
  } else if (state.neuQuantGif) {
    ok = state.neuQuantGif->WriteFrame(state.frame, kNeuQuantFrameDelay);
  }
  state.lastClock = now;

  if (!ok) {
    LOG_WARNING("FaceCapture.WriteFailed", "Could not record frame %d into %s; capture stopped",
                state.framesWritten, state.fileName.c_str());
    // Sets framesRemaining to 0, so neither the hook nor the tick tries this file again.
    FinishCapture(state);
    return;
  }
  ++state.framesWritten;
  --state.framesRemaining;
  if (state.framesWritten >= state.framesRequested) FinishCapture(state);
}

}  // namespace

void CaptureFaceHook(const Vision::ImageRGB565& faceImage) {
  CaptureState& state = State();
  // Kept even when no capture runs, so one started later on a still display has a face to repeat.
  faceImage.CopyTo(state.lastFace);
  state.faceThisTick = true;
  if (state.framesRemaining > 0) RecordFrame(state, faceImage);
}

void CaptureFaceTick() {
  CaptureState& state = State();
  const bool newFace = state.faceThisTick;
  // Cleared before the early return; a flag left over from this tick would make the next one skip
  // its frame.
  state.faceThisTick = false;
  if (newFace || state.framesRemaining <= 0) return;
  // Nothing drawn yet: the display is dark.
  if (state.lastFace.GetNumRows() != kFaceHeight || state.lastFace.GetNumCols() != kFaceWidth) {
    // A face of another size is replaced as well, since the writers would refuse it and end the
    // capture.
    state.lastFace = Vision::ImageRGB565(kFaceHeight, kFaceWidth);
    state.lastFace.FillWith(Vision::PixelRGB565(0, 0, 0));
  }
  RecordFrame(state, state.lastFace);
}

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
