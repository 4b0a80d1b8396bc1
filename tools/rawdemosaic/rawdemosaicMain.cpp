// rawdemosaic <config>: converts one RAW10 file into the images a JSON
// configuration lists, optionally saving each result and comparing it byte
// for byte with a reference. Errors of one image are reported on standard
// output and the run goes on; a bad configuration stops it.
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "coretech/vision/engine/debayer.h"
#include "drel/util/fileUtils/fileUtils.h"

using Drel::Util::FileUtils;
using Drel::Vision::Debayer;
using Drel::Vision::OutputFormat;

namespace {

// Text for error messages: a string comes without its JSON quotes, anything else as JSON on a
// single line, since the empty indentation turns line breaks off.
std::string AsText(const Json::Value& value) {
  if (value.isString()) return value.asString();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// Reads members without jsoncpp's throwing conversions: a missing member
// reads as false, "" or 0; a member of another type, or a name outside its
// list, is an invalid value. The first one is kept for the error message.
class ConfigReader {
 public:
  // A refusal does not stop the reading. Later calls still return usable defaults, so the caller
  // asks once at the end and must drop everything read if this is true.
  bool Failed() const { return _failed; }
  const std::string& InvalidValue() const { return _invalid; }

  // A member of the wrong type is refused but still returned; reads through it then find no
  // members and give defaults. The reference points into the parsed document or at the shared
  // null, so the document has to outlive it.
  const Json::Value& Object(const Json::Value& object, const char* name) {
    const Json::Value& member = Member(object, name);
    if (!member.isNull() && !member.isObject()) Refuse(AsText(member));
    return member;
  }
  // Here a wrong type is replaced by null, because looping over an object would visit its member
  // values as if they were elements. Looping over null visits nothing.
  const Json::Value& Array(const Json::Value& object, const char* name) {
    const Json::Value& member = Member(object, name);
    if (!member.isNull() && !member.isArray()) Refuse(AsText(member));
    return member.isArray() ? member : Null();
  }
  bool Bool(const Json::Value& object, const char* name) {
    const Json::Value& member = Member(object, name);
    if (member.isNull()) return false;
    // The comma operator records the refusal and then yields the default as the return value.
    if (!member.isBool()) return Refuse(AsText(member)), false;
    return member.asBool();
  }
  std::string Text(const Json::Value& object, const char* name) {
    const Json::Value& member = Member(object, name);
    if (member.isNull()) return "";
    if (!member.isString()) return Refuse(AsText(member)), "";
    return member.asString();
  }
  // Frame sizes; a bound that keeps every size computation inside int.
  int Size(const Json::Value& object, const char* name) {
    const Json::Value& member = Member(object, name);
    if (member.isNull()) return 0;
    // Negative numbers, fractions such as 1.5 and anything from 65536 up are refused; 0 is
    // accepted.
    if (!member.isUInt() || member.asUInt() > 65535) return Refuse(AsText(member)), 0;
    return static_cast<int>(member.asUInt());
  }
  void Refuse(const std::string& value) {
    // Later refusals leave the text alone, so the message names the first bad value in reading
    // order.
    if (!_failed) _invalid = value;
    _failed = true;
  }
  // The list must not be empty, as its first entry is the fallback after a refusal. A missing
  // member matches no entry either, which makes each setting read this way mandatory, unlike the
  // flags and sizes.
  template <typename T>
  T OneOf(const std::string& text, const std::vector<std::pair<const char*, T>>& names) {
    for (const auto& [name, value] : names) {
      if (text == name) return value;
    }
    Refuse(text);
    return names.front().second;
  }

 private:
  static const Json::Value& Null() {
    // Static, so that references to it stay valid after the call returns.
    static const Json::Value kNull;
    return kNull;
  }
  static const Json::Value& Member(const Json::Value& object, const char* name) {
    // The type is tested first because jsoncpp throws when a string or number is asked for a
    // member.
    return object.isObject() && object.isMember(name) ? object[name] : Null();
  }
  bool _failed = false;
  std::string _invalid;
};

// 0 for a value outside the enumeration.
float SizeFactor(Debayer::Scale scale) {
  // The inverse of the step: a step of 4 gives 0.25. The zero case is kept out of the division and
  // serves ConvertImage as its sign to refuse the job.
  const int step = Debayer::Step(scale);
  return step == 0 ? 0.0f : 1.0f / static_cast<float>(step);
}

// Gives 0 for a value outside the two cases, which ConvertImage refuses before it sizes a buffer.
size_t BytesPerPixel(OutputFormat format) {
  switch (format) {
    case OutputFormat::RGB24: return 3;
    case OutputFormat::Y8: return 1;
  }
  return 0;
}

// The enumerations have no defaults; ReadConfig assigns all three before it stores a job, even
// after a refusal.
struct ImageJob {
  std::string filename;
  Debayer::Method method;
  Debayer::Scale scale;
  OutputFormat format;
};

struct Config {
  bool compare = false;
  std::string compareDirectory;
  std::string inputFile;
  int width = 0;
  int height = 0;
  Debayer::Layout layout = Debayer::Layout::RAW10;
  Debayer::Pattern pattern = Debayer::Pattern::RGGB;
  bool save = false;
  std::string outputDirectory;
  std::vector<ImageJob> images;
};

// False, with the message printed, on an invalid value.
bool ReadConfig(const Json::Value& root, Config& config) {
  ConfigReader read;
  if (!root.isObject()) {
    fprintf(stderr, "Invalid value: %s\n", AsText(root).c_str());
    return false;
  }
  // A missing section reads as null, and its members then as false and "", so leaving out
  // "compare" turns the comparison off.
  const Json::Value& compare = read.Object(root, "compare");
  config.compare = read.Bool(compare, "enable");
  config.compareDirectory = read.Text(compare, "directory");

  const Json::Value& input = read.Object(root, "input");
  config.inputFile = read.Text(input, "filename");
  config.width = read.Size(input, "width");
  config.height = read.Size(input, "height");
  config.layout = read.OneOf<Debayer::Layout>(read.Text(input, "layout"), {{"RAW10", Debayer::Layout::RAW10}});
  config.pattern = read.OneOf<Debayer::Pattern>(read.Text(input, "pattern"), {{"RGGB", Debayer::Pattern::RGGB},
                                                                              {"BGGR", Debayer::Pattern::BGGR},
                                                                              {"GRBG", Debayer::Pattern::GRBG},
                                                                              {"GBRG", Debayer::Pattern::GBRG}});

  const Json::Value& output = read.Object(root, "output");
  config.save = read.Bool(output, "save");
  config.outputDirectory = read.Text(output, "directory");
  for (const Json::Value& image : read.Array(output, "images")) {
    // Reading goes on with an element that is not an object; its fields are refused as well, but
    // the message keeps the element itself.
    if (!image.isObject()) read.Refuse(AsText(image));
    ImageJob job;
    job.filename = read.Text(image, "filename");
    job.method = read.OneOf<Debayer::Method>(read.Text(image, "method"), {{"PHOTO", Debayer::Method::PHOTO},
                                                                          {"PERCEPTION", Debayer::Method::PERCEPTION}});
    job.scale = read.OneOf<Debayer::Scale>(read.Text(image, "scale"), {{"FULL", Debayer::Scale::FULL},
                                                                       {"HALF", Debayer::Scale::HALF},
                                                                       {"QUARTER", Debayer::Scale::QUARTER},
                                                                       {"EIGHTH", Debayer::Scale::EIGHTH}});
    job.format = read.OneOf<OutputFormat>(read.Text(image, "output_format"),
                                          {{"RGB24", OutputFormat::RGB24}, {"Y8", OutputFormat::Y8}});
    config.images.push_back(job);
  }
  // The one check for all reads above. By now config may hold fallback values, so the caller must
  // not use it after false.
  if (read.Failed()) {
    fprintf(stderr, "Invalid value: %s\n", read.InvalidValue().c_str());
    return false;
  }
  return true;
}

bool ParseConfig(const std::string& path, Json::Value& root) {
  std::ifstream file(path, std::ios::binary);
  Json::CharReaderBuilder reader;
  reader["allowComments"] = true;
  // Nesting deeper than this makes jsoncpp throw instead of recursing on, and the handler below
  // turns that into an ordinary error text.
  reader["stackLimit"] = 64;
  std::string errors;
  bool parsed = false;
  try {
    parsed = file && Json::parseFromStream(reader, file, &root, &errors);
  } catch (const Json::Exception& e) {
    errors = e.what();
  }
  // A file that did not open skips the parser, which leaves no error text, so one is made here.
  if (!file && errors.empty()) errors = "cannot read " + path;
  if (!parsed) printf("Error reading config: %s\n", errors.c_str());
  return parsed;
}

// False when the job names a scale or format this program cannot size.
bool ConvertImage(const Debayer& debayer, const Config& config, const std::vector<uint8_t>& raw,
                  const ImageJob& job) {
  const float factor = SizeFactor(job.scale);
  if (factor == 0.0f) return fputs("Unrecognized scale\n", stderr), false;
  if (BytesPerPixel(job.format) == 0) return fputs("Unrecognized OutputFormat\n", stderr), false;
  // The cast drops any fraction: at a factor of 0.25, 1080 rows give 270 and 1081 rows give 270
  // too.
  const int rows = static_cast<int>(static_cast<float>(config.height) * factor);
  const int cols = static_cast<int>(static_cast<float>(config.width) * factor);
  std::vector<uint8_t> pixels(static_cast<size_t>(rows) * cols * BytesPerPixel(job.format), 0);

  // The arguments only point into raw and pixels, so both vectors must stay alive and unresized
  // until Invoke returns.
  Debayer::InArgs in;
  in.data = raw.data();
  in.size = raw.size();
  in.height = config.height;
  in.width = config.width;
  in.layout = config.layout;
  in.pattern = config.pattern;
  Debayer::OutArgs out;
  out.data = pixels.data();
  out.rows = rows;
  out.cols = cols;
  out.scale = job.scale;
  out.format = job.format;
  // A failure here is only reported; the function goes on and still returns true, so the remaining
  // images are converted.
  if (debayer.Invoke(job.method, in, out) != 0) printf("Error debayering %s\n", job.filename.c_str());

  if (config.save) {
    // The stream is a temporary, flushed and closed at the end of this statement, before the
    // comparison reads its file.
    std::ofstream(FileUtils::FullFilePath({config.outputDirectory, job.filename}), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  }
  if (config.compare) {
    const std::vector<uint8_t> reference =
        FileUtils::ReadFileAsBinary(FileUtils::FullFilePath({config.compareDirectory, job.filename}));
    // The vectors are compared by size and content, so a reference of another length is a mismatch
    // as well.
    if (reference != pixels) printf("Error comparing %s\n", job.filename.c_str());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("Usage: rawdemosaic <config>\n");
    return -1;
  }
  Json::Value root;
  if (!ParseConfig(argv[1], root)) return -1;

  Config config;
  if (!ReadConfig(root, config)) return -1;
  if (config.save) FileUtils::CreateDirectory(config.outputDirectory, false, true, 0770);

  const Debayer debayer;
  const std::vector<uint8_t> raw = FileUtils::ReadFileAsBinary(config.inputFile);
  // Four 10-bit pixels take five bytes, so 640 x 480 needs 384000. The cast comes first because
  // 65535 x 65535 x 5 does not fit in 32 bits.
  const uint64_t frameBytes = static_cast<uint64_t>(config.height) * config.width * 5 / 4;
  // This keeps a frame from being read past the end of raw. Extra bytes are accepted, and without
  // images the input size does not matter.
  if (!config.images.empty() && raw.size() < frameBytes) {
    printf("Error reading input %s: %zu bytes, a %d x %d frame needs %llu\n", config.inputFile.c_str(), raw.size(),
           config.width, config.height, static_cast<unsigned long long>(frameBytes));
    return -1;
  }
  for (const ImageJob& job : config.images) {
    // Only an unknown scale or format ends the run here; debayering and comparison errors have
    // been printed and do not change the exit status.
    if (!ConvertImage(debayer, config, raw, job)) return -1;
  }
  return 0;
}
