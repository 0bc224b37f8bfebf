/*
 * Maps result codes to fixed English sentences through one switch in which every case returns, so
 * no case runs on into the next and their order has no effect. A code without a case still gets a
 * text holding its number, so the result is never empty. No state is kept, so several threads may
 * call it at once.
 */
#include "platform/error_text.h"

#include "platform/win_error.h"

// The text is returned as a std::string that the caller owns. A new code needs its own case, and
// its constant must differ in value from those present, since duplicate case labels do not
// compile.
std::string SystemErrorText(int32_t code) {
  switch (code) {
    case winerr::kSuccess: return "The operation completed successfully.";
    case winerr::kFileNotFound: return "The system cannot find the file specified.";
    case winerr::kPathNotFound: return "The system cannot find the path specified.";
    // This is the system's own wording for too many open files, though it does not mention the
    // limit.
    case winerr::kTooManyOpenFiles: return "The system cannot open the file.";
    case winerr::kAccessDenied: return "Access is denied.";
    case winerr::kInvalidHandle: return "The handle is invalid.";
    case winerr::kNotEnoughMemory: return "Not enough storage is available to process this command.";
    case winerr::kWriteProtect: return "The media is write protected.";
    case winerr::kNotReady: return "The device is not ready.";
    case winerr::kCrc: return "Data error (cyclic redundancy check).";
    case winerr::kSeek: return "The drive cannot locate a specific area or track on the disk.";
    case winerr::kWriteFault: return "The system cannot write to the specified device.";
    case winerr::kReadFault: return "The system cannot read from the specified device.";
    case winerr::kGenFailure: return "A device attached to the system is not functioning.";
    case winerr::kSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case winerr::kHandleEof: return "Reached the end of the file.";
    case winerr::kNotSupported: return "The request is not supported.";
    case winerr::kFileExists: return "The file exists.";
    case winerr::kInvalidParameter: return "The parameter is incorrect.";
    case winerr::kBrokenPipe: return "The pipe has been ended.";
    case winerr::kDiskFull: return "There is not enough space on the disk.";
    case winerr::kInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case winerr::kNegativeSeek:
      return "An attempt was made to move the file pointer before the beginning of the file.";
    case winerr::kDirNotEmpty: return "The directory is not empty.";
    // Kept apart from kFileExists above: two codes, with different texts, for a name already
    // taken.
    case winerr::kAlreadyExists: return "Cannot create a file when that file already exists.";
    case winerr::kFilenameExcedRange: return "The filename or extension is too long.";
    case winerr::kNoMoreItems: return "No more data is available.";
    case winerr::kUnrecognizedVolume: return "The volume does not contain a recognized file system.";
    case winerr::kNoMediaInDrive: return "No media in drive.";
    case winerr::kNoSuchUser: return "The specified account does not exist.";
    case winerr::kInvalidOwner: return "This security ID may not be assigned as the owner of this object.";
    case winerr::kStoppedOnSymlink: return "The create operation stopped after reaching a symbolic link.";
    case winerr::kIoDevice:
      return "The request could not be performed because of an I/O device error.";
    case winerr::kDiskOperationFailed:
      return "While accessing the hard disk, a disk operation failed even after retries.";
    case winerr::kFileInvalid:
      // The two literals are joined into one, so the space before the first closing quote is what
      // separates "no" from "longer".
      return "The volume for a file has been externally altered so that the opened file is no "
             "longer valid.";
    case winerr::kFileCorrupt: return "The file or directory is corrupted and unreadable.";
    case winerr::kBadCompressionBuffer:
      return "The file's compressed data is damaged and cannot be decompressed.";
    // Reached by any value without a case, negative ones included: -5 gives "Error -5."
    default: return "Error " + std::to_string(code) + ".";
  }
}
