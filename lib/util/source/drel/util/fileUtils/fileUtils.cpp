/*
 * Wraps POSIX file calls as static helpers that report failure through what they return. Replacing
 * writes share one path: OpenReplacement creates a uniquely named file beside the target, WriteAll
 * fills it, and FinishReplacement syncs, closes and renames it, or removes it. Whole-file reads go
 * through ReadAll, which like WriteAll hides interrupted and partial calls. No state is kept
 * between calls except the counter behind RandomSuffix's fallback.
 */
#include "drel/util/fileUtils/fileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "drel/util/string/stringUtils.h"

namespace Drel {
namespace Util {

// write may take fewer bytes than offered, so the loop moves on by what was accepted. On failure
// the part already written stays in the file.
bool FileUtils::WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Loops because a single read may return less than asked, from a pipe for example. An error
// discards the count read so far: the caller gets only -1.
ssize_t FileUtils::ReadAll(int fd, void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t used = 0;
  while (used < size) {
    const ssize_t n = read(fd, bytes + used, size - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(used);
}

namespace {

bool WriteAtomically(const std::string& path, const void* data, size_t size, int mode) {
  std::string tempPath;
  const int fd = FileUtils::OpenReplacement(path, tempPath, mode);
  if (fd < 0) return false;
  // FinishReplacement is called even when WriteAll fails, since it closes fd and removes the
  // temporary file.
  return FileUtils::FinishReplacement(fd, tempPath, path, FileUtils::WriteAll(fd, data, size));
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint8_t bytes[8] = {};
  // Without a full set of random bytes, the first four come from a counter mixed with the process
  // id, so that successive calls differ. Avoiding a clash still rests on O_EXCL in
  // OpenReplacement.
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
    static std::atomic<uint32_t> sFallback{0};
    const uint32_t counter = sFallback++ ^ static_cast<uint32_t>(getpid()) << 12;
    std::memcpy(bytes, &counter, sizeof(counter));
  }
  std::string suffix;
  // The - 1 leaves out the string's closing NUL, which gives 62 letters: byte 200 picks index 14,
  // 'o'.
  for (uint8_t byte : bytes) suffix += kLetters[byte % (sizeof(kLetters) - 1)];
  return suffix;
}

bool HasExtension(const std::string& name, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return true;
  for (const std::string& ext : extensions) {
    // For "a.json" and "json" the dot is looked for at 6 - 4 - 1 = 1 and the text compared from 2.
    // The size test keeps that index from wrapping below zero. Case matters.
    if (name.size() > ext.size() && name[name.size() - ext.size() - 1] == '.' &&
        name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
      return true;
    }
  }
  return false;
}

void CollectFiles(const std::string& folder, const std::string& relative, bool useFullPath,
                  const std::vector<std::string>& extensions, bool recurse, std::vector<std::string>& out) {
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened adds nothing, so the caller cannot tell it from an empty one.
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = folder + "/" + name;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    // stat follows symbolic links, so a link to a file is listed like a file and a dangling link
    // is skipped.
    if (stat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (recurse) CollectFiles(full, rel, useFullPath, extensions, recurse, out);
    } else if (S_ISREG(st.st_mode) && HasExtension(name, extensions)) {
      out.push_back(useFullPath ? full : rel);
    }
  }
  closedir(dir);
}

}  // namespace

bool FileUtils::CreateDirectory(const std::string& path, bool stripFilename, bool createSubdirs, mode_t mode) {
  std::string dir = path;
  if (stripFilename) {
    const size_t slash = dir.find_last_of('/');
    // A bare file name has no parent part and "/name" yields an empty one; both end in the false
    // below.
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
  }
  if (dir.empty()) return false;
  // A directory that is already there keeps its mode; the mode argument applies only to levels
  // created here.
  if (DirectoryExists(dir)) return true;
  if (createSubdirs) {
    // The search starts at 1 to pass over a leading slash: "/a/b/c" makes "/a" and "/a/b" here,
    // and the last level below.
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
      const std::string parent = dir.substr(0, at);
      if (mkdir(parent.c_str(), mode) == 0) {
        chmod(parent.c_str(), mode);  // mkdir applies the umask; the caller's mode is meant
      } else if (errno != EEXIST) {
        return false;
      }
    }
  }
  if (mkdir(dir.c_str(), mode) == 0) {
    chmod(dir.c_str(), mode);
    return true;
  }
  // Another process may have made the directory since the check above. A plain file of that name
  // gives EEXIST too, hence the second test.
  return errno == EEXIST && DirectoryExists(dir);
}

bool FileUtils::FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileUtils::DirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileUtils::PathExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

namespace {

// The whole file in one buffer, sized from the file's length up front (a
// stream iterator moves one byte at a time). Files whose length the kernel
// does not know ahead, like those under /proc, are read until they end.
template <typename Bytes>
Bytes ReadWhole(const std::string& path) {
  Bytes contents;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return contents;
  struct stat info = {};
  const size_t expected = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0;
  size_t used = 0;
  size_t room = expected + 1;  // one more, to see the end in the same read
  while (true) {
    contents.resize(used + room);
    const ssize_t got = FileUtils::ReadAll(fd, &contents[used], room);
    if (got < 0) {
      // A failed read drops what came before it, so the caller sees empty contents rather than a
      // part.
      used = 0;
      break;
    }
    used += static_cast<size_t>(got);
    // A short count means the end was reached: a 100-byte file has room for 101 and stops on the
    // first pass. A longer /proc file starts with room for 1, then 4096, then as much again as was
    // already read.
    if (static_cast<size_t>(got) < room) break;
    room = std::max<size_t>(4096, used);
  }
  close(fd);
  contents.resize(used);
  return contents;
}

}  // namespace

std::string FileUtils::ReadFile(const std::string& path) { return ReadWhole<std::string>(path); }

std::vector<uint8_t> FileUtils::ReadFileAsBinary(const std::string& path) { return ReadWhole<std::vector<uint8_t>>(path); }

FileUtils::RegularFileRead FileUtils::ReadRegularFile(const std::string& path, std::vector<uint8_t>& bytes,
                                                      size_t maxSize) {
  bytes.clear();
  // O_NONBLOCK only for the open: reads of a regular file never wait for a
  // writer whatever the flag says.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return RegularFileRead::CannotOpen;
  struct stat info {};
  RegularFileRead result = RegularFileRead::Ok;
  // Checked on the open descriptor rather than the path, so the file tested is the file read even
  // if the path is replaced meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result = RegularFileRead::NotRegularFile;
  } else if (static_cast<uint64_t>(info.st_size) > maxSize) {
    result = RegularFileRead::TooLarge;
  } else {
    // One byte more than the file had at the fstat shows a file that grew.
    bytes.resize(static_cast<size_t>(info.st_size) + 1);
    const ssize_t got = ReadAll(fd, bytes.data(), bytes.size());
    if (got < 0) {
      result = RegularFileRead::ReadFailed;
    } else if (static_cast<size_t>(got) > maxSize) {
      // With maxSize 10 and a 10-byte file the buffer holds 11; an 11th byte means the file has
      // passed the limit since the fstat.
      result = RegularFileRead::TooLarge;
    } else {
      bytes.resize(static_cast<size_t>(got));
    }
  }
  close(fd);
  // Drops an oversized or half-filled buffer, so that bytes holds data only with Ok.
  if (result != RegularFileRead::Ok) bytes.clear();
  return result;
}

const char* FileUtils::Describe(RegularFileRead result) {
  // With no default case, compilers can warn when a new enumerator is left out here; the last
  // return serves values outside the enum.
  switch (result) {
    case RegularFileRead::Ok: return "read";
    case RegularFileRead::CannotOpen: return "cannot open the file";
    case RegularFileRead::NotRegularFile: return "not a regular file";
    case RegularFileRead::TooLarge: return "file too large";
    case RegularFileRead::ReadFailed: return "cannot read the file";
  }
  return "unknown result";
}

bool FileUtils::WriteFile(const std::string& path, const std::string& contents, bool append) {
  if (append) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, contents.data(), contents.size());
    // close stands first so that it runs even after a failed write; it can also report a write
    // error of its own.
    return (close(fd) == 0) && ok;
  }
  return WriteAtomically(path, contents.data(), contents.size(), kKeepMode);
}

bool FileUtils::WriteFile(const std::string& path, const std::vector<uint8_t>& contents) {
  return WriteAtomically(path, contents.data(), contents.size(), kKeepMode);
}

bool FileUtils::WriteFileWithMode(const std::string& path, const std::string& contents, mode_t mode) {
  // The mask keeps the permission, set-id and sticky bits, so the int is never negative and cannot
  // be taken for kKeepMode.
  return WriteAtomically(path, contents.data(), contents.size(), static_cast<int>(mode & 07777));
}

bool FileUtils::WriteFileWithMode(const std::string& path, const std::vector<uint8_t>& contents, mode_t mode) {
  return WriteAtomically(path, contents.data(), contents.size(), static_cast<int>(mode & 07777));
}

int FileUtils::OpenReplacement(const std::string& path, std::string& tempPath, int mode) {
  // A new file is created with the mode it ends up with (the kernel takes
  // the umask off), so it is never readable by more than that, not even
  // before fchmod; fchmod then sets exactly the mode that was asked for.
  int exactMode = mode;
  mode_t createMode = mode >= 0 ? static_cast<mode_t>(mode) : 0666;
  struct stat existing {};
  // An existing target's mode is carried over, 0640 staying 0640. With no such file exactMode
  // remains -1, fchmod is skipped and the umask applies to 0666.
  if (mode < 0 && stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    exactMode = static_cast<int>(existing.st_mode & 07777);
    createMode = static_cast<mode_t>(exactMode);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = path + ".tmp" + RandomSuffix();
    // O_EXCL makes the open fail on a name already in use, symbolic links included, so no other
    // writer's file is overwritten. Only that clash is worth a new suffix; other errors would come
    // again.
    const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (exactMode >= 0 && fchmod(fd, static_cast<mode_t>(exactMode)) != 0) {
      close(fd);
      unlink(tempPath.c_str());
      return -1;
    }
    return fd;
  }
  return -1;
}

bool FileUtils::FinishReplacement(int fd, const std::string& tempPath, const std::string& path, bool ok) {
  // The data is synced before the rename, so that a crash does not leave path naming a file whose
  // contents never reached the disk. Each call stands before "&& ok", so fd is synced and closed
  // even when writing failed.
  ok = (fsync(fd) == 0) && ok;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(tempPath.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tempPath.c_str());
  return ok;
}

bool FileUtils::DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::vector<std::string> FileUtils::FilesInDirectory(const std::string& folder, bool useFullPath,
                                                     const std::vector<std::string>& extensions, bool recurse) {
  std::vector<std::string> out;
  CollectFiles(folder, "", useFullPath, extensions, recurse, out);
  // readdir returns entries in no fixed order, so the sort makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> FileUtils::ListAllDirectories(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && DirectoryExists(folder + "/" + name)) out.push_back(name);
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

std::string FileUtils::FullFilePath(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (out.empty()) {
      out = piece;
      continue;
    }
    const bool slashAtEnd = out.back() == '/';
    const bool slashAtStart = piece.front() == '/';
    // One slash is kept at each joint: "/data/", "/logs" and "a.txt" give "/data/logs/a.txt".
    // Slashes inside a piece are left alone.
    if (slashAtEnd && slashAtStart) out += piece.substr(1);
    else if (slashAtEnd || slashAtStart) out += piece;
    else out += "/" + piece;
  }
  return out;
}

std::string FileUtils::GetFileName(const std::string& path, bool removeExtension) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (removeExtension) {
    const size_t dot = name.find_last_of('.');
    // Only the last extension goes, so "a.tar.gz" becomes "a.tar"; dot > 0 keeps a name like
    // ".profile" whole.
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  }
  return name;
}

bool FileUtils::FilenameHasSuffix(const std::string& path, const std::string& suffix) {
  return StringEndsWith(path, suffix);
}

}  // namespace Util
}  // namespace Drel
