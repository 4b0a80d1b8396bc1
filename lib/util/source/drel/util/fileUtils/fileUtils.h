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
  // Written under a temporary name in the same folder and renamed into place,
  // so readers never see half a file. False on any failure (nothing left behind).
  static bool WriteFile(const std::string& path, const std::string& contents, bool append = false);
  static bool WriteFile(const std::string& path, const std::vector<uint8_t>& contents);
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

  // On an open descriptor, retrying interrupted calls. ReadAll gives the
  // count read, short only at the end of the data, or -1 on an error.
  // WriteAll is true when everything went out; a write of 0 bytes fails.
  static ssize_t ReadAll(int fd, void* data, size_t size);
  static bool WriteAll(int fd, const void* data, size_t size);
};

}  // namespace Util
}  // namespace Drel
