#pragma once

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace Drel {
namespace Util {

class FileUtils {
 public:
  // Creates the directory of path (its parent when stripFilename is set),
  // with all parents when createSubdirs is set. True when it exists afterwards.
  static bool CreateDirectory(const std::string& path, bool stripFilename = false, bool createSubdirs = true,
                              mode_t mode = 0775);
  static bool FileExists(const std::string& path);
  static bool DirectoryExists(const std::string& path);
  static bool PathExists(const std::string& path);
  // Whole file as text; empty when it cannot be read.
  static std::string ReadFile(const std::string& path);
  static std::vector<uint8_t> ReadFileAsBinary(const std::string& path);
  // The mode a replacing write gives its file: an existing file keeps its
  // own, a new one gets 0666 less the umask.
  static constexpr int kKeepMode = -1;

  // Written under a temporary name in the same folder and renamed into place,
  // so readers never see half a file. False on any failure (nothing left
  // behind). Appending writes in place; a file it creates gets 0666 less the umask.
  static bool WriteFile(const std::string& path, const std::string& contents, bool append = false);
  static bool WriteFile(const std::string& path, const std::vector<uint8_t>& contents);
  // The same, with exactly the given mode whatever the umask or the file
  // replaced had (0600 for keys, tokens and personal data).
  static bool WriteFileWithMode(const std::string& path, const std::string& contents, mode_t mode);
  static bool WriteFileWithMode(const std::string& path, const std::vector<uint8_t>& contents, mode_t mode);

  // The two halves of a replacing write, for writers that stream their
  // contents. OpenReplacement creates a new file beside path (close-on-exec,
  // write only) with mode, or kKeepMode; -1 on failure. FinishReplacement
  // syncs and closes fd, then renames the file over path when ok and every
  // step succeeded; otherwise the temporary file is removed. True when path
  // holds the new contents.
  static int OpenReplacement(const std::string& path, std::string& tempPath, int mode = kKeepMode);
  static bool FinishReplacement(int fd, const std::string& tempPath, const std::string& path, bool ok);
  static bool DeleteFile(const std::string& path);
  // Files in a folder, optionally with their full paths, filtered by
  // extension (without the dot; empty means all), optionally recursive. Sorted.
  static std::vector<std::string> FilesInDirectory(const std::string& folder, bool useFullPath = false,
                                                   const std::vector<std::string>& extensions = {},
                                                   bool recurse = false);
  static std::vector<std::string> ListAllDirectories(const std::string& folder);
  // Joins the pieces with single "/" separators.
  static std::string FullFilePath(const std::vector<std::string>& pieces);
  static std::string GetFileName(const std::string& path, bool removeExtension = false);
  static bool FilenameHasSuffix(const std::string& path, const std::string& suffix);
};

}  // namespace Util
}  // namespace Drel
