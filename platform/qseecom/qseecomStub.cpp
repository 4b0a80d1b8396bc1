// A stand-in secure world for tests: its keymaster makes a random key blob
// and signs data with a deterministic 512-byte function of blob and data.
// Nothing here is cryptography; it only keeps the tool's contract.
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/qseecom/QSEEComAPI.h"

namespace {

constexpr uint32_t kGenerateCommand = 1;
constexpr uint32_t kSignCommand = 3;
constexpr uint32_t kBlobSize = 1604;
constexpr uint32_t kSignatureSize = 512;

uint32_t Get32(const unsigned char* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}
void Put32(unsigned char* at, uint32_t value) { std::memcpy(at, &value, 4); }

// FNV-1a over the bytes, then a xorshift stream from it.
void Signature(const unsigned char* blob, size_t blobSize, const unsigned char* data, size_t dataSize,
               unsigned char* out) {
  uint64_t state = 1469598103934665603ull;
  auto mix = [&](const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) state = (state ^ bytes[i]) * 1099511628211ull;
  };
  mix(blob, blobSize);
  mix(data, dataSize);
  for (uint32_t i = 0; i < kSignatureSize; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<unsigned char>(state >> 24);
  }
}

}  // namespace

extern "C" {

int QSEECom_start_app(QSEECom_handle** handle, const char*, const char* appname, uint32_t sb_size) {
  if (handle == nullptr || appname == nullptr || std::strcmp(appname, "keymaste") != 0) return -1;
  auto* h = static_cast<QSEECom_handle*>(std::calloc(1, sizeof(QSEECom_handle)));
  if (h == nullptr) return -1;
  h->ion_sbuffer = static_cast<unsigned char*>(std::calloc(1, sb_size));
  *handle = h;
  return 0;
}

int QSEECom_shutdown_app(QSEECom_handle** handle) {
  if (handle == nullptr || *handle == nullptr) return -1;
  std::free((*handle)->ion_sbuffer);
  std::free(*handle);
  *handle = nullptr;
  return 0;
}

int QSEECom_set_bandwidth(QSEECom_handle*, bool) { return 0; }

int QSEECom_send_cmd(QSEECom_handle*, void* send_buf, uint32_t sbuf_len, void* rcv_buf, uint32_t rbuf_len) {
  auto* request = static_cast<unsigned char*>(send_buf);
  auto* response = static_cast<unsigned char*>(rcv_buf);
  if (sbuf_len < 24 || rbuf_len < 1616 || Get32(request) != kGenerateCommand) return -1;
  Put32(response, kGenerateCommand);
  if (getrandom(response + 4, kBlobSize, 0) != static_cast<ssize_t>(kBlobSize)) return -1;
  Put32(response + 1608, kBlobSize);
  Put32(response + 1612, 0);
  return 0;
}

int QSEECom_send_modified_cmd(QSEECom_handle*, void* send_buf, uint32_t sbuf_len, void* resp_buf, uint32_t rbuf_len,
                              QSEECom_ion_fd_info* ifd) {
  auto* request = static_cast<unsigned char*>(send_buf);
  auto* response = static_cast<unsigned char*>(resp_buf);
  if (sbuf_len < 1624 || rbuf_len < 524 || ifd == nullptr || Get32(request) != kSignCommand) return -1;
  const uint32_t dataSize = Get32(request + 1620);
  void* data = mmap(nullptr, dataSize, PROT_READ, MAP_SHARED, ifd->data[0].fd, 0);
  if (data == MAP_FAILED) return -1;
  Put32(request + ifd->data[0].cmd_buf_offset, 0x1000);  // where the driver would say the buffer lies
  Put32(response, kSignCommand);
  // The request carries the blob at its full field size; the blob's own
  // length is the generator's.
  Signature(request + 12, kBlobSize, static_cast<const unsigned char*>(data), dataSize, response + 4);
  munmap(data, dataSize);
  Put32(response + 516, kSignatureSize);
  Put32(response + 520, 0);
  return 0;
}

}  // extern "C"
