/*
 * Repeats positioned reads until the buffer is full, the file ends or a read fails; an early end
 * is success with a smaller count.
 */
#include "platform/positioned_read.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/win_error.h"

int32_t PreadFully(int fd, uint64_t offset, void* buffer, size_t length, size_t* got) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  int32_t result = winerr::kSuccess;
  while (done < length) {
    const uint64_t pos = offset + done;
    // off_t is signed, so a position past its maximum counts as the end.
    if (pos > static_cast<uint64_t>(INT64_MAX)) break;
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      result = LastWinError();
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (got) *got = done;
  return result;
}
