/*
 * Prints the signature of a fixed label, made with a key whose blob is kept in the last 256 KiB of
 * a partition. Normal mode reads and checks the stored blob, then signs with it; reset mode
 * generates a blob, signs with it, and stores it before printing. Both go through one Keymaster
 * object, which loads the QSEECom library and starts the application at its first command.
 * Commands and answers are laid out by hand in the session's shared buffer, while the label
 * travels in a separate ION buffer. Each failing step has its own exit status group.
 */
#include "tools/keyblobtool/keyblobTool.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bleClient/log/log.h"
#include "drel/util/fileUtils/fileUtils.h"
#include "drel/util/paths/systemPaths.h"
#include "platform/qseecom/QSEEComAPI.h"

namespace Drel {
namespace KeyBlob {

namespace {

constexpr const char* kPartition = "/dev/block/bootdevice/by-name/varorarurur";
constexpr const char* kIonDevice = "/dev/ion";
constexpr const char* kFirmwareFolder = "/firmware/image";
// Loaded by absolute path, so no search path can put another library in its place.
constexpr const char* kLibrary = "/usr/lib/libQseeComApi.so";
// The data signed. Changing it changes every secret made before.
constexpr char kLabel[] = "zorvelid";
// The terminating zero is not signed: sizeof gives 9, so the length is 8.
constexpr size_t kLabelSize = sizeof(kLabel) - 1;
static_assert(kLabelSize == 8, "the label is eight letters");

constexpr size_t kAreaSize = 262144;  // the partition's last 256 KiB
constexpr char kMagic[8] = {'D', 'R', 'E', 'L', 'U', 'D', 'L', 'I'};
constexpr uint32_t kVersion = 2;
// The header is packed: magic at 0, version at 8, a blob-present byte at 12 and the blob size at
// 13, so the blob starts at 17.
constexpr size_t kHeaderSize = 17;
constexpr uint32_t kMaxStoredBlob = 8192;
// 17 + 8192 = 8209 bytes; a shorter read is refused even if its blob is small.
constexpr size_t kMinAreaRead = kHeaderSize + kMaxStoredBlob;
constexpr uint32_t kSharedBufferSize = 8192;

// Keymaster commands in the shared buffer.
constexpr uint32_t kGenerateKeyPair = 1;
constexpr uint32_t kSignData = 3;
constexpr size_t kGenerateRequestSize = 64;
constexpr size_t kGenerateResponseOffset = 64;
constexpr size_t kGenerateResponseSize = 1664;
constexpr size_t kRequestBlobSize = 1604;  // the blob field of both commands
constexpr size_t kSignRequestSize = 1664;
// The request's blob field starts at 12 and takes 1604 bytes, so the label's address field follows
// at 1616 and its length at 1620.
constexpr size_t kSignDataOffset = 1616;
constexpr size_t kSignResponseOffset = 1664;
constexpr size_t kSignResponseSize = 576;
constexpr size_t kSignatureSize = 512;

constexpr size_t kPage = 4096;
// One bit set in the mask, so the allocation is asked of heap 27 alone.
constexpr unsigned kSecureHeapMask = 1u << 27;

// The allocator's legacy interface.
struct IonAllocationData {
  size_t len;
  size_t align;
  unsigned int heap_id_mask;
  unsigned int flags;
  int handle;
};
struct IonFdData {
  int handle;
  int fd;
};
struct IonHandleData {
  int handle;
};
// The request number includes the size of the structure, so changing a field above also changes
// the number the kernel sees.
constexpr unsigned long kIonAlloc = _IOWR('I', 0, IonAllocationData);
constexpr unsigned long kIonFree = _IOWR('I', 1, IonHandleData);
constexpr unsigned long kIonShare = _IOWR('I', 4, IonFdData);

// Reads byte by byte, lowest first, so the address need not be aligned; the stored size at offset
// 13 is not.
uint32_t Get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}
void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The secure world's keymaster application, started on first use and shut
// down when this goes.
class Keymaster {
 public:
  // The application is shut down before the library is closed, because _shutdownApp points into
  // that library.
  ~Keymaster() {
    if (_session != nullptr) _shutdownApp(&_session);
    if (_library != nullptr) dlclose(_library);
  }

  // Makes a new RSA key and copies its blob out of the shared buffer. The response holds the blob
  // at 4, its length at 1608 and the status at 1612.
  bool GenerateKeyBlob(std::vector<uint8_t>* blob) {
    if (!Start()) return false;
    uint8_t* shared = _session->ion_sbuffer;
    // Clears request and response, 64 + 1664 = 1728 bytes, so nothing of an earlier command
    // remains in them.
    std::memset(shared, 0, kGenerateResponseOffset + kGenerateResponseSize);
    Put32(shared, kGenerateKeyPair);
    Put32(shared + 4, 1);      // RSA
    Put32(shared + 8, 1024);   // modulus bits
    Put32(shared + 16, 3);     // public exponent, 64 bits
    uint8_t* response = shared + kGenerateResponseOffset;
    Put32(response + 1608, kRequestBlobSize);
    // Preset to failure, so a response that was never filled in is not taken for success.
    Put32(response + 1612, static_cast<uint32_t>(-1));

    int ret = _setBandwidth(_session, true);
    if (ret != 0) {
      loge("GenerateKeyBlob : Failed to enable clks. ret = %d", ret);
      return false;
    }
    ret = _sendCmd(_session, shared, kGenerateRequestSize, response, kGenerateResponseSize);
    // The clocks are released whether or not the command worked; failing to do so is just a
    // warning and does not change the result.
    if (_setBandwidth(_session, false) != 0) logw("GenerateKeyBlob: Failed to disable clks");
    const int32_t status = static_cast<int32_t>(Get32(response + 1612));
    if (ret < 0 || status < 0) {
      loge("GenerateKeyBlob: Failed with resp->status = %d ret = %d", status, ret);
      return false;
    }
    // The length comes from the shared buffer, so it is copied once and checked against the field
    // before it sets how much is read.
    const uint32_t length = Get32(response + 1608);
    if (length > kRequestBlobSize) {
      loge("GenerateKeyBlob: key blob of %u bytes does not fit its %zu-byte field", length, kRequestBlobSize);
      return false;
    }
    blob->assign(response + 4, response + 4 + length);
    return true;
  }

  // Signs the label with the key in blob. The label is passed by descriptor in an ION buffer,
  // which is released on each path once it has been allocated.
  bool SignData(const std::vector<uint8_t>& blob, IonMemory& ion, std::vector<uint8_t>* signature) {
    if (!Start()) return false;
    // A longer blob would run over the label's address and length fields at 1616 and 1620.
    if (blob.size() > kRequestBlobSize) return false;
    int dataFd = -1;
    void* data = nullptr;
    // Rounds up to whole pages, as Allocate requires: (8 + 4095) / 4096 * 4096 = 4096.
    if (!ion.Allocate((kLabelSize + kPage - 1) / kPage * kPage, &dataFd, &data)) return false;
    std::memcpy(data, kLabel, kLabelSize);

    uint8_t* shared = _session->ion_sbuffer;
    std::memset(shared, 0, kSignResponseOffset + kSignResponseSize);
    Put32(shared, kSignData);
    std::memcpy(shared + 12, blob.data(), blob.size());
    Put32(shared + 1620, kLabelSize);
    uint8_t* response = shared + kSignResponseOffset;
    Put32(response + 516, kSignatureSize);
    Put32(response + 520, static_cast<uint32_t>(-1));
    QSEECom_ion_fd_info ionInfo {};
    ionInfo.data[0].fd = dataFd;
    // The library replaces the word at this offset of the request with the buffer's address, so
    // the request itself leaves it zero.
    ionInfo.data[0].cmd_buf_offset = kSignDataOffset;

    bool signedIt = false;
    int ret = _setBandwidth(_session, true);
    if (ret != 0) {
      loge("SignData: Failed to enable clks. ret = %d", ret);
    } else {
      ret = _sendModifiedCmd(_session, shared, kSignRequestSize, response, kSignResponseSize, &ionInfo);
      if (_setBandwidth(_session, false) != 0) logw("SignData: Failed to disable clks");
      const int32_t status = static_cast<int32_t>(Get32(response + 520));
      // At most 512 bytes may follow offset 4; the length field itself is at 4 + 512 = 516.
      const uint32_t length = Get32(response + 516);
      if (ret < 0 || status < 0) {
        loge("SignData: command failed resp->status = %d ret = %d", status, ret);
      } else if (length > kSignatureSize) {
        loge("SignData: signature of %u bytes does not fit its %zu-byte field", length, kSignatureSize);
      } else {
        signature->assign(response + 4, response + 4 + length);
        signedIt = true;
      }
    }
    ion.Release();
    return signedIt;
  }

 private:
  // Starts the application once and keeps the session, so in reset mode generating and signing
  // share it. After a failure a later call tries again.
  bool Start() {
    if (_session != nullptr) return true;
    if (!LoadLibrary()) return false;
    const std::string firmware = Util::SystemPath(kFirmwareFolder);
    int ret = _startApp(&_session, firmware.c_str(), "keymaste", kSharedBufferSize);
    // The second name is tried when the first does not start; if both fail, the result reported is
    // that of the second.
    if (ret != 0) ret = _startApp(&_session, firmware.c_str(), "keymaster", kSharedBufferSize);
    if (ret != 0 || _session == nullptr) {
      // Saved before logging, since the calls that follow may change errno.
      const int startErrno = errno;
      loge("Failed to start KeyMaster TrustLet ret = %d errno = %d (%s)", ret, startErrno, strerror(startErrno));
      // Left null so that the destructor does not shut down a session that never started.
      _session = nullptr;
      return false;
    }
    return true;
  }

  // Loads the library and looks up its five functions. On a missing one the library is closed and
  // forgotten, so the destructor does not close it twice.
  bool LoadLibrary() {
    if (_library != nullptr) return true;
    _library = dlopen(Util::SystemPath(kLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (_library == nullptr) {
      loge("Failed to dlopen libQseeComApi.so");
      loge("Failed to get symbols for libQseeComApi");
      return false;
    }
    const bool found = Find("QSEECom_start_app", &_startApp) && Find("QSEECom_shutdown_app", &_shutdownApp) &&
                       Find("QSEECom_send_cmd", &_sendCmd) && Find("QSEECom_send_modified_cmd", &_sendModifiedCmd) &&
                       Find("QSEECom_set_bandwidth", &_setBandwidth);
    if (!found) {
      dlclose(_library);
      _library = nullptr;
      loge("Failed to get symbols for libQseeComApi");
    }
    return found;
  }

  template <typename Function>
  bool Find(const char* name, Function* out) {
    *out = reinterpret_cast<Function>(dlsym(_library, name));
    if (*out == nullptr) loge("Failed to get sym for %s", name);
    return *out != nullptr;
  }

  void* _library = nullptr;
  QSEECom_handle* _session = nullptr;
  QSEECom_start_app_fn _startApp = nullptr;
  QSEECom_shutdown_app_fn _shutdownApp = nullptr;
  QSEECom_send_cmd_fn _sendCmd = nullptr;
  QSEECom_send_modified_cmd_fn _sendModifiedCmd = nullptr;
  QSEECom_set_bandwidth_fn _setBandwidth = nullptr;
};

void PrintHex(const std::vector<uint8_t>& bytes) {
  // Two digits for each byte, so 0x0a prints as "0a"; no newline follows.
  for (uint8_t byte : bytes) printf("%02x", byte);
  fflush(stdout);
}

// Returns 5 when the block cannot be read or is invalid, 6 when it holds no blob and 7 when
// signing fails.
int NormalMode(Keymaster& keymaster, IonMemory& ion) {
  std::vector<uint8_t> area(kAreaSize, 0);
  const int fd = open(Util::SystemPath(kPartition).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 5;
  // Stays -1 if the seek fails, for example on a partition smaller than 256 KiB, and so ends as
  // status 5.
  ssize_t got = -1;
  if (lseek(fd, -static_cast<off_t>(kAreaSize), SEEK_END) >= 0) got = Util::FileUtils::ReadAll(fd, area.data(), area.size());
  const bool closed = close(fd) == 0;
  if (got < 0 || !closed) return 5;
  // Cut to what was really read, so that ReadStoredKeyBlob judges the true length and not the zero
  // filling.
  area.resize(static_cast<size_t>(got));

  std::vector<uint8_t> blob;
  const int stored = ReadStoredKeyBlob(area.data(), area.size(), &blob);
  if (stored != 0) return stored;
  std::vector<uint8_t> signature;
  if (!keymaster.SignData(blob, ion, &signature)) return 7;
  PrintHex(signature);
  return 0;
}

// Generates and signs before the partition is opened, so statuses 2 and 3 leave the stored blob as
// it was.
int ResetMode(Keymaster& keymaster, IonMemory& ion) {
  std::vector<uint8_t> blob;
  if (!keymaster.GenerateKeyBlob(&blob)) return 2;
  std::vector<uint8_t> signature;
  if (!keymaster.SignData(blob, ion, &signature)) return 3;

  const int fd = open(Util::SystemPath(kPartition).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 4;
  if (lseek(fd, -static_cast<off_t>(kAreaSize), SEEK_END) < 0) {
    close(fd);
    return 4;
  }
  // The whole block is written, with zeros after the new blob, so no bytes of a longer old one
  // remain.
  std::vector<uint8_t> area(kAreaSize, 0);
  std::memcpy(area.data(), kMagic, sizeof(kMagic));
  Put32(area.data() + 8, kVersion);
  // An empty blob is marked as absent, which ReadStoredKeyBlob later reports as 6.
  area[12] = blob.empty() ? 0 : 1;
  const uint32_t stored = static_cast<uint32_t>(std::min<size_t>(blob.size(), kMaxStoredBlob));
  Put32(area.data() + 13, stored);
  std::memcpy(area.data() + kHeaderSize, blob.data(), stored);
  const bool written = Util::FileUtils::WriteAll(fd, area.data(), area.size());
  const bool closed = close(fd) == 0;
  // The secret is printed after the write and the close have both succeeded, so a caller does not
  // receive one whose blob failed to store.
  if (!written || !closed) return 4;
  PrintHex(signature);
  return 0;
}

}  // namespace

// Opens the allocator, allocates, turns the handle into a descriptor and maps it. Each result is
// stored in a member at once, so Release can undo a failure at whichever step it happens.
bool SystemIonMemory::Allocate(size_t size, int* fd, void** mapping) {
  // Gives up an earlier buffer first; otherwise its handle and descriptors would be lost.
  Release();
  _ion = open(Util::SystemPath(kIonDevice).c_str(), O_RDONLY | O_DSYNC | O_CLOEXEC);
  if (_ion < 0) return false;
  IonAllocationData allocation {size, kPage, kSecureHeapMask, 0, 0};
  if (ioctl(_ion, kIonAlloc, &allocation) != 0) {
    Release();
    return false;
  }
  _handle = allocation.handle;
  IonFdData share {_handle, -1};
  if (ioctl(_ion, kIonShare, &share) != 0) {
    Release();
    return false;
  }
  _fd = share.fd;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, _fd, 0);
  if (mapped == MAP_FAILED) {
    Release();
    return false;
  }
  _mapping = mapped;
  _size = size;
  *fd = _fd;
  *mapping = _mapping;
  return true;
}

// Can be called repeatedly or after a partial allocation, since each member is reset to its empty
// value. The handle is freed through _ion, so the device must be closed last.
void SystemIonMemory::Release() {
  if (_mapping != nullptr) munmap(_mapping, _size);
  _mapping = nullptr;
  if (_fd >= 0) close(_fd);
  _fd = -1;
  if (_handle != 0) {
    IonHandleData handle {_handle};
    ioctl(_ion, kIonFree, &handle);
  }
  _handle = 0;
  if (_ion >= 0) close(_ion);
  _ion = -1;
}

int ReadStoredKeyBlob(const uint8_t* area, size_t got, std::vector<uint8_t>* blob) {
  blob->clear();
  if (got < kMinAreaRead) return 5;
  const uint8_t hasBlob = area[12];
  const uint32_t blobSize = Get32(area + 13);
  // A block that claims a blob of size zero is invalid (5), while one that claims none is valid
  // whatever its size field says (6).
  const bool valid = std::memcmp(area, kMagic, sizeof(kMagic)) == 0 && Get32(area + 8) == kVersion &&
                     (hasBlob == 0 || blobSize != 0);
  if (!valid) return 5;
  if (hasBlob == 0) return 6;
  // More than the signing request holds (or, past 8192, than the block holds).
  if (blobSize > kRequestBlobSize) {
    loge("Stored key blob of %u bytes does not fit the signing request", blobSize);
    return 5;
  }
  // Stays inside the area: at most 17 + 1604 = 1621 bytes are used, and at least 8209 were read.
  blob->assign(area + kHeaderSize, area + kHeaderSize + blobSize);
  return 0;
}

int RunKeyBlobTool(int argc, char** argv, IonMemory& ion) {
  setAndroidLoggingTag("udl");
  Keymaster keymaster;
  // Any first argument other than exactly "reset" runs normal mode, which never writes to the
  // partition.
  const bool reset = argc > 1 && std::strcmp(argv[1], "reset") == 0;
  return reset ? ResetMode(keymaster, ion) : NormalMode(keymaster, ion);
}

}  // namespace KeyBlob
}  // namespace Drel
