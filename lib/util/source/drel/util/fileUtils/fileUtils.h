#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <limits>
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

  // For a file named by a peer: the open never waits (a fifo or a device put
  // in a file's place would hold a plain open until a writer came) and only a
  // regular file of at most maxSize bytes is read. Ok is the only result
  // with the contents in bytes; Describe gives the others in words for a log.
  enum class RegularFileRead { Ok, CannotOpen, NotRegularFile, TooLarge, ReadFailed };
  static RegularFileRead ReadRegularFile(const std::string& path, std::vector<uint8_t>& bytes,
                                         size_t maxSize = std::numeric_limits<size_t>::max());
  static const char* Describe(RegularFileRead result);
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

  // On an open descriptor, retrying interrupted calls. ReadAll gives the
  // count read, short only at the end of the data, or -1 on an error.
  // WriteAll is true when everything went out; a write of 0 bytes fails.
  static ssize_t ReadAll(int fd, void* data, size_t size);
  static bool WriteAll(int fd, const void* data, size_t size);
};

}  // namespace Util
}  // namespace Drel
