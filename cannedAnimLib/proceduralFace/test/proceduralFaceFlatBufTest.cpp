// Faces read from real binary animation files, through the verifier.
#include <gtest/gtest.h>

#include <vector>

#include "cannedAnimLib/animFile/animFileBuffer.h"
#include "cannedAnimLib/proceduralFace/proceduralFace.h"
#include "drel/testing/captureLogger.h"
#include "drel/util/fileUtils/fileUtils.h"

using namespace Drel::Zorvel;
using Drel::Testing::CaptureLogger;
using Drel::Util::FileUtils;
using P = ProceduralEyeParameter;

namespace {

// Describes one keyframe to write. The two flags leave fields out of the table altogether, which a
// reader sees as missing rather than zero; the lengths of left and right choose the eye layout.
struct FaceFields {
  std::vector<float> left, right;
  bool withEyes = true;
  bool withScale = true;
  float scaleX = 1.f, scaleY = 1.f;
};

// One clip with one procedural face keyframe per entry.
std::vector<uint8_t> BuildAnimFile(const std::vector<FaceFields>& faces) {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<Drel::AnimFile::ProceduralFace>> frames;
  for (const FaceFields& f : faces) {
    // FlatBuffers does not allow a vector to be created while a table is being built, so both must
    // exist before the builder below starts. An offset of 0 stands for no vector.
    auto left = f.withEyes ? fbb.CreateVector(f.left) : 0;
    auto right = f.withEyes ? fbb.CreateVector(f.right) : 0;
    Drel::AnimFile::ProceduralFaceBuilder b(fbb);
    b.add_trigger_time_ms(33);
    b.add_face_angle(12.5f);
    // No centre y is written for any face, so the reading test can check that it comes back as the
    // default 0.
    b.add_face_center_x(-3.f);
    if (f.withScale) {
      b.add_face_scale_x(f.scaleX);
      b.add_face_scale_y(f.scaleY);
    }
    if (f.withEyes) {
      b.add_left_eye(left);
      b.add_right_eye(right);
    }
    frames.push_back(b.Finish());
  }
  // Children are written before their parents, since a table can only refer to offsets that
  // already exist. The 0 leaves the first keyframe member out.
  auto keyframes = Drel::AnimFile::CreateKeyframes(fbb, 0, fbb.CreateVector(frames));
  auto clip = Drel::AnimFile::CreateAnimClip(fbb, fbb.CreateString("anim_face_test"), keyframes);
  std::vector<flatbuffers::Offset<Drel::AnimFile::AnimClip>> clips{clip};
  fbb.Finish(Drel::AnimFile::CreateAnimClips(fbb, fbb.CreateVector(clips)));
  // Copied because the builder owns its buffer and frees it when this function returns.
  return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// Writes the file, reads it back and hands over its face keyframes.
class FlatBufFile {
 public:
  explicit FlatBufFile(const std::vector<uint8_t>& bytes) {
    const std::string path = _root.Path("/anims/face.bin");
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(FileUtils::WriteFile(path, bytes));
    _data = FileUtils::ReadFileAsBinary(path);
  }
  // Runs the verifier again on each call. The returned pointer leads into _data, so it is valid
  // only while this object lives and its bytes stay unchanged.
  const Drel::AnimFile::AnimClips* Clips() { return GetVerifiedAnimClips(_data.data(), _data.size(), "face.bin"); }
  // Follows the chain without null checks, so a test must first assert that Clips() is not null.
  // The index must also be below the number of faces written.
  const Drel::AnimFile::ProceduralFace* Face(unsigned i) {
    return Clips()->clips()->Get(0)->keyframes()->procedural_face_key_frame()->Get(i);
  }
  std::vector<uint8_t>& Data() { return _data; }

 private:
  Drel::Testing::ScopedSysRoot _root;
  std::vector<uint8_t> _data;
};

// The first value marks the eye and lands in EyeCenterX; the rest are 0.25. The size check keeps
// an empty eye from being written to.
std::vector<float> Eye(size_t n, float first) {
  std::vector<float> v(n, 0.25f);
  if (n > 0) v[0] = first;
  return v;
}

}  // namespace

TEST(ProceduralFaceFlatBuf, ReadsTheFaceFieldsFromAFile) {
  FaceFields full;
  // Opposite signs for left and right would expose swapped eyes.
  full.left = Eye(25, 5.f);
  full.right = Eye(25, -5.f);
  full.scaleX = 1.5f;
  full.scaleY = 0.75f;
  FaceFields old;  // the older 19-value layout, default scale
  old.left = Eye(19, 1.f);
  old.right = Eye(19, 2.f);
  old.withScale = false;
  FlatBufFile file(BuildAnimFile({full, old}));
  ASSERT_NE(file.Clips(), nullptr);

  CaptureLogger logs;
  ProceduralFace face;
  face.SetFromFlatBuf(file.Face(0));
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeCenterX), 5.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::EyeCenterX), -5.f);
  // 0.25 is the array's own value. A filled one would be 0, as the second keyframe shows.
  EXPECT_EQ(face.GetParameter(WhichEye::Right, P::GlowLightness), 0.25f);
  EXPECT_EQ(face.GetFaceAngle(), 12.5f);
  EXPECT_EQ(face.GetFaceCenterX(), -3.f);
  EXPECT_EQ(face.GetFaceCenterY(), 0.f);
  EXPECT_EQ(face.GetFaceScaleX(), 1.5f);
  EXPECT_EQ(face.GetFaceScaleY(), 0.75f);

  // Reuses the face that holds the first keyframe, so the fill and the defaults must replace real
  // values: GlowLightness goes from 0.25 to 0 and the x scale from 1.5 to 1.
  face.SetFromFlatBuf(file.Face(1));
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeCenterX), 1.f);
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::Lightness), 1.f);  // filled
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::GlowLightness), 0.f);
  EXPECT_EQ(face.GetFaceScaleX(), 1.f);  // absent fields take their defaults
  // 19 is an accepted length, so it is filled up silently.
  EXPECT_EQ(logs.Count("ProceduralFace.SetEyeArrayHelper.WrongNumParams"), 0u);
}

TEST(ProceduralFaceFlatBuf, MissingEyesCountAsEmptyAndNegativeScaleWarns) {
  FaceFields f;
  f.withEyes = false;
  f.scaleX = -1.f;
  FlatBufFile file(BuildAnimFile({f}));
  ASSERT_NE(file.Clips(), nullptr);
  CaptureLogger logs;
  ProceduralFace face;
  // 2 differs from the default of 1, so a kept value can be told from a reset one.
  face.SetParameter(WhichEye::Left, P::EyeScaleX, 2.f);
  face.SetFromFlatBuf(file.Face(0));
  // One warning for each missing eye.
  EXPECT_EQ(logs.Count("ProceduralFace.SetEyeArrayHelper.WrongNumParams"), 2u);
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::EyeScaleX), 2.f);  // kept
  EXPECT_EQ(face.GetParameter(WhichEye::Left, P::Lightness), 1.f);  // filled from 19 on
  EXPECT_EQ(face.GetFaceScaleX(), 0.f);
  // Only the x scale is negative, so there is a single report; y keeps its valid 1.
  EXPECT_EQ(logs.Count("ProceduralFace.Clip.OutOfRange"), 1u);
}

TEST(ProceduralFaceFlatBuf, DamagedFilesAreRefusedBeforeAnyRead) {
  FaceFields f;
  f.left = Eye(25, 0.f);
  f.right = Eye(25, 0.f);
  const std::vector<uint8_t> good = BuildAnimFile({f});

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  // Cuts a valid file in half, so its start looks plausible while data it refers to is gone.
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
  std::vector<uint8_t> badRoot = good;
  // A FlatBuffers file starts with a little-endian offset to its root table. These two low bytes
  // alone make it at least 0xFFF0 = 65520, more than this small file holds.
  badRoot[0] = 0xF0;  // root offset far past the end
  badRoot[1] = 0xFF;
  cases.push_back({"root offset", badRoot});
  // Read as an offset, the first four characters give 0x2261227B, far beyond the eight bytes
  // present.
  cases.push_back({"text", std::vector<uint8_t>{'{', '"', 'a', '"', ':', '1', '}', '\n'}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLogger logs;
    EXPECT_EQ(GetVerifiedAnimClips(c.bytes.data(), c.bytes.size(), "bad.bin"), nullptr);
    // The sum accepts either event but requires exactly one, so a refused buffer is neither silent
    // nor reported twice.
    EXPECT_EQ(logs.Count("AnimFileBuffer.Verify.Malformed") + logs.Count("AnimFileBuffer.Verify.Empty"), 1u);
  }
}
