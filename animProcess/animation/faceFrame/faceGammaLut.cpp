/*
 * Loads a custom gamma table from a file in the cache folder on a console command and answers with
 * a short HTML reply. The name is checked first, then the file is read as a grey image or, if that
 * fails, parsed as TGA. The tables are filled locally and handed to the process gamma only after
 * every check has passed, so a refused file leaves the current face levels alone.
 */
#include "animProcess/animation/faceFrame/faceGammaLut.h"

#include <vector>

#include "coretech/vision/image/image.h"
#include "drel/util/console/consoleInterface.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "webServerProcess/src/webQuery.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

namespace {

constexpr int kTableWidth = 256;

// The reply is shown as HTML by the web console: the name is escaped.
std::string Reply(const std::string& name, const char* text) {
  // Only the name is escaped; text goes in as it is, so it has to be non-null, fixed wording and
  // not something taken from the file or the caller.
  return "<html>\n" + WebService::EscapeHtml(name) + text + "</html>\n";
}

// Main loop only, like the console functions that read it.
std::string& CacheFolder() {
  static std::string* folder = new std::string();
  return *folder;
}

void LoadFaceGammaLUTConsole(Util::ConsoleFunctionContextRef context) {
  std::string fileName = "screenshot.tga";
  if (Util::ConsoleArg_Has(context, "filename")) {
    fileName = Util::ConsoleArg_Get_String(context, "filename");
  }
  const std::string reply = CacheFolder().empty() ? Reply(fileName, " cannot be loaded: no cache folder\n")
                                                  : LoadFaceGammaLUT(CacheFolder(), fileName);
  // Without a channel the reply is dropped, but the table has been loaded all the same.
  if (context != nullptr && context->channel != nullptr) {
    context->channel->Write(reply.c_str());
  }
}

Util::IConsoleFunction sLoadFaceGammaLUT("LoadFaceGammaLUT", LoadFaceGammaLUTConsole, "Face.ParameterizedFace",
                                         "optional const char* filename");

}  // namespace

std::string LoadFaceGammaLUT(const std::string& folder, const std::string& name) {
  if (!Util::IsSafeRelativePath(name) || name.find('/') != std::string::npos || name == ".") {
    LOG_WARNING("LoadFaceGammaLUT.NotABareName", "Refusing gamma table name '%s'", name.c_str());
    return Reply(name, " must be the name of a file in the cache folder\n");
  }
  const std::string path = Util::FileUtils::FullFilePath({folder, name});
  if (!Util::FileUtils::FileExists(path)) {
    return Reply(name, " could not be read\n");
  }

  GammaTables tables;
  Vision::Image gray;
  if (gray.Load(path) == Vision::RESULT_OK) {
    // Checked before the loop below, which reads 256 levels from row 0. An image that loads with
    // another size is refused here and not tried as TGA.
    if (gray.GetNumCols() != kTableWidth || gray.GetNumRows() != 1) {
      return Reply(name, " must be either a 256x1 image file\n");
    }
    const uint8_t* levels = gray.GetRow(0);
    for (int i = 0; i < kTableWidth; ++i) {
      tables.red[i] = tables.green[i] = tables.blue[i] = levels[i];
    }
  } else {
    const std::vector<uint8_t> bytes = Util::FileUtils::ReadFileAsBinary(path);
    const GammaTgaResult result = ParseGammaTga(bytes.data(), bytes.size(), tables);
    if (result != GammaTgaResult::Ok) {
      LOG_WARNING("LoadFaceGammaLUT.Refused", "%s%s", name.c_str(), GammaTgaRefusal(result));
      return Reply(name, GammaTgaRefusal(result));
    }
  }
  // Tables first, then the type. Setting the type changes only the console variable; the
  // streamer's next Update sees it and builds the pixel map from these tables. If Custom was
  // already built, SetCustomTables has rebuilt the map itself.
  ProcessFaceGamma().SetCustomTables(tables);
  SetConsoleGammaType(FaceGammaType::Custom);
  return Reply(name, " loaded as the custom gamma table\n");
}

void SetFaceGammaCacheFolder(const std::string& folder) { CacheFolder() = folder; }

}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
