#pragma once
// Result codes of every engine, disk and file operation. They keep the values that the
// program's callers test for (0 success, 87 invalid parameter, 30 read fault ...).
#include <cstdint>

namespace winerr {
constexpr int32_t kSuccess = 0;
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kPathNotFound = 3;
constexpr int32_t kTooManyOpenFiles = 4;
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kInvalidHandle = 6;
constexpr int32_t kNotEnoughMemory = 8;
constexpr int32_t kWriteProtect = 19;
constexpr int32_t kNotReady = 21;
constexpr int32_t kCrc = 23;
constexpr int32_t kSeek = 25;
constexpr int32_t kWriteFault = 29;
constexpr int32_t kReadFault = 30;
constexpr int32_t kGenFailure = 31;
constexpr int32_t kSharingViolation = 32;
constexpr int32_t kHandleEof = 38;
constexpr int32_t kNotSupported = 50;
constexpr int32_t kFileExists = 80;
constexpr int32_t kInvalidParameter = 87;
constexpr int32_t kBrokenPipe = 109;
constexpr int32_t kDiskFull = 112;
constexpr int32_t kInvalidName = 123;
constexpr int32_t kNegativeSeek = 131;
constexpr int32_t kDirNotEmpty = 145;
constexpr int32_t kAlreadyExists = 183;
constexpr int32_t kFilenameExcedRange = 206;
constexpr int32_t kNoMoreItems = 259;
constexpr int32_t kIoDevice = 1117;
constexpr int32_t kDiskOperationFailed = 1127;
constexpr int32_t kUnrecognizedVolume = 1005;
constexpr int32_t kBadDevice = 1200;  // a source that is neither an image file nor a disk
constexpr int32_t kFileInvalid = 1006;  // a file's clusters now belong to another volume
constexpr int32_t kFileCorrupt = 1392;  // a file's clusters cannot be followed to its size
constexpr int32_t kNoMediaInDrive = 1112;
constexpr int32_t kBadCompressionBuffer = 605;  // a compressed unit that cannot be decompressed
constexpr int32_t kNoSuchUser = 1317;  // no user to work as in a folder others can change
constexpr int32_t kInvalidOwner = 1307;  // two users could change the way to a folder
constexpr int32_t kStoppedOnSymlink = 681;  // a link where a folder or file of ours belongs
}  // namespace winerr

// The value a progress callback returns to stop an operation, returned again by the operation.
constexpr int32_t CancelCode = -9527;

// Maps an errno value to the result code the callers know; unknown values become kGenFailure.
int32_t ErrnoToWinError(int err);

// ErrnoToWinError(errno), for the line right after a failed system call.
int32_t LastWinError();
