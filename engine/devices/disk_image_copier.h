#pragma once
// Copies consecutive sectors of a physical disk (the whole disk or one partition) into a raw
// image file: the sectors in disk order, no header, no trailer. A failing disk is what it is
// for: sectors that cannot be read become zeros in the image and are counted. After a failed
// read the copy skips ahead in growing steps (zeros in the image meanwhile) and comes back to
// the skipped stretches at the end in small reads; a disk that stops answering ends the copy
// where it stood, and the image is partial.
#include <cstdint>
#include <string>

#include "engine/core/engine_interface.h"
#include "engine/core/sector_reader.h"

struct DiskImageJob {
  int32_t sectorSize = 512;  // replaced by the disk's bytes per sector
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;  // 0 = the whole disk, until the job is opened
  DiskHandle source;
  int target = -1;           // the image file
  ImageProgressCallback callback = nullptr;  // set by the caller before the copy
  void* context = nullptr;

  // What the copy did, whatever ended it: the image holds sectorsCopied whole sectors, of
  // which unreadableSectors are zeros in place of sectors the disk could not read.
  uint64_t sectorsCopied = 0;
  uint64_t unreadableSectors = 0;
  bool sourceGone = false;  // the disk stopped answering: the copy ended at sectorsCopied
};

constexpr int32_t kImagePieceBytes = 65536;

// The whole copy on the caller's thread: 0 when every sector was copied (unreadable ones as
// zeros: see unreadableSectors), the callback's non-zero answer when it stopped the copy (the
// image then holds the sectors done so far), kSourceStoppedAnswering when the disk stopped
// answering (the image holds sectorsCopied sectors), else the error. The image is synced and closed
// in every case, and a close or sync error is the result when nothing failed before.
int32_t RunDiskImageJob(DiskImageJob* job, int32_t diskIndex, uint64_t startSector,
                        uint64_t sectorCount, const std::string& imagePath, void* context);

// Opens the disk and creates the image new: anything already at the image path (an older
// image, a link, a FIFO) is kFileExists and left as it is. As root the image is made as the
// user who can change its folder (see IdentityToWorkIn), and so is that user's. A range beyond the disk, or an
// image path that lies on the sectors being copied, is kInvalidParameter and no file is touched.
int32_t OpenDiskImageJob(DiskImageJob* job, int32_t diskIndex, uint64_t startSector,
                         uint64_t sectorCount, const std::string& imagePath, void* context);

// The person chose to replace the file at `imagePath`: its name goes, and the copy creates the
// image new. Only an ordinary file is removed (a link, a FIFO, a device node stays, and the copy
// refuses it), from the folder the way was walked to, as root as the user who can change that
// way, exactly as the copy makes it there; nothing when that identity is refused.
void RemoveReplacedImage(const std::string& imagePath);

// Reads `count` sectors from `first` into the buffer. A read fault is retried sector by sector;
// a sector that still fails is zeros in the buffer and counted in *unreadable. Other errors
// (a range outside the disk) are returned.
int32_t ReadDiskChunk(DiskImageJob* job, uint64_t first, uint32_t count, uint8_t* buffer,
                      uint32_t* sectorsRead, uint64_t* unreadable);

// Writes count whole sectors, repeating the write after a partial one. A failed write, or one
// that writes nothing, is an error; *sectorsWritten counts the whole sectors that went out.
int32_t WriteImageChunk(int target, const uint8_t* buffer, uint32_t count, int32_t sectorSize,
                        uint32_t* sectorsWritten);

// Syncs and closes the image and closes the disk; the first error of the sync or the close.
int32_t CloseDiskImageJob(DiskImageJob* job);
