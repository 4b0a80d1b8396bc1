// The secure-world communication interface as keyblobtool uses it: start a
// trusted application with a shared buffer, send commands through that
// buffer (optionally naming ION memory whose address the driver patches into
// the request), set the bus bandwidth, shut the application down. The tool
// loads the library at run time and looks these five entry points up.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct QSEECom_handle {
  unsigned char* ion_sbuffer;  // the shared buffer of the size asked at start
};

// ION memory named by a command: the driver writes the buffer's address at
// cmd_buf_offset of the request.
struct QSEECom_ion_fd_data {
  int32_t fd;
  uint32_t cmd_buf_offset;
};
struct QSEECom_ion_fd_info {
  struct QSEECom_ion_fd_data data[4];
};

typedef int (*QSEECom_start_app_fn)(struct QSEECom_handle** handle, const char* path, const char* appname,
                                    uint32_t sb_size);
typedef int (*QSEECom_shutdown_app_fn)(struct QSEECom_handle** handle);
typedef int (*QSEECom_send_cmd_fn)(struct QSEECom_handle* handle, void* send_buf, uint32_t sbuf_len, void* rcv_buf,
                                   uint32_t rbuf_len);
typedef int (*QSEECom_send_modified_cmd_fn)(struct QSEECom_handle* handle, void* send_buf, uint32_t sbuf_len,
                                            void* resp_buf, uint32_t rbuf_len, struct QSEECom_ion_fd_info* ifd);
typedef int (*QSEECom_set_bandwidth_fn)(struct QSEECom_handle* handle, bool high);

#ifdef __cplusplus
}
#endif
