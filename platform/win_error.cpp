/*
 * Translates errno values into the program's result codes by a linear search through a constant
 * table, with one general failure code for everything not listed.
 */
#include "platform/win_error.h"

#include <cerrno>

namespace {
struct ErrnoMapping {
  int err;
  int32_t code;
};

// Several errno values share a code (EMFILE and ENFILE, EIO stands alone), so a code cannot be
// turned back into its errno.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, winerr::kSuccess},
    {ENOENT, winerr::kFileNotFound},
    {ENOTDIR, winerr::kPathNotFound},
    {EMFILE, winerr::kTooManyOpenFiles},
    {ENFILE, winerr::kTooManyOpenFiles},
    {EACCES, winerr::kAccessDenied},
    {EPERM, winerr::kAccessDenied},
    {EBADF, winerr::kInvalidHandle},
    {ENOMEM, winerr::kNotEnoughMemory},
    {EROFS, winerr::kWriteProtect},
    {ENOMEDIUM, winerr::kNoMediaInDrive},
    {ENXIO, winerr::kNotReady},
    {ENODEV, winerr::kNotReady},
    {EIO, winerr::kIoDevice},
    {ESPIPE, winerr::kSeek},
    {EBUSY, winerr::kSharingViolation},
    {ETXTBSY, winerr::kSharingViolation},
    {EEXIST, winerr::kAlreadyExists},
    {EINVAL, winerr::kInvalidParameter},
    {EFAULT, winerr::kInvalidParameter},
    {EOVERFLOW, winerr::kInvalidParameter},
    {EFBIG, winerr::kDiskFull},
    {ENOSPC, winerr::kDiskFull},
    {EDQUOT, winerr::kDiskFull},
    {EPIPE, winerr::kBrokenPipe},
    {ENAMETOOLONG, winerr::kFilenameExcedRange},
    {EILSEQ, winerr::kInvalidName},
    {ENOTEMPTY, winerr::kDirNotEmpty},
    {EISDIR, winerr::kAccessDenied},
    {ELOOP, winerr::kAccessDenied},  // a link where the program's own file belongs
    {EOPNOTSUPP, winerr::kNotSupported},
};
}  // namespace

int32_t ErrnoToWinError(int err) {
  for (const auto& m : kErrnoTable) {
    if (m.err == err) return m.code;
  }
  // An unlisted errno still gives a nonzero code, so no failure is taken for success; EXDEV from a
  // rename across file systems ends here.
  return winerr::kGenFailure;
}

// Any call in between, even a close, may overwrite errno; an errno of 0 would come out as success.
int32_t LastWinError() { return ErrnoToWinError(errno); }
