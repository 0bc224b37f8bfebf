/*
 * Opens a disk or raw image file into a DiskHandle, either afresh or from a device already open,
 * and reads runs of sectors from it. Opening closes what the handle held, opens the device and
 * then measures it, because reads are checked against the measured totalSectors. The three read
 * functions share one loop and differ in the request size and in whether the system's error code
 * is passed on. After a failure, that code can be handed to DeviceStoppedAnswering to tell a bad
 * sector from a lost device.
 */
#include "engine/core/sector_reader.h"

#include <algorithm>
#include <climits>

#include "platform/win_error.h"

namespace {

// What a disk's handle learns once its device is open.
int32_t MeasureDisk(DiskHandle* disk) {
  DiskGeometry geometry;
  const int32_t rc = disk->device.GetGeometry(&geometry);
  if (rc != 0) return rc;  // the handle stays open until CloseDisk
  uint64_t length = 0;
  if (disk->device.GetLength(&length) == 0)
    disk->totalSectors = length / UsableSectorSize(geometry.bytesPerSector);
  if (disk->totalSectors == 0)
    disk->totalSectors =
        geometry.cylinders * geometry.tracksPerCylinder * geometry.sectorsPerTrack;
  return winerr::kSuccess;
}

int32_t MeasureImageFile(DiskHandle* disk) {
  uint64_t length = 0;
  const int32_t rc = disk->device.GetLength(&length);
  if (rc != 0) return rc;
  // A tail shorter than 512 bytes is not counted: 1,300 bytes give 2 sectors.
  disk->totalSectors = length / 512;
  return winerr::kSuccess;
}

// `measure` runs only after a successful open; if it fails, its code is returned and the device
// stays open.
int32_t ShareOpened(DiskHandle* disk, const DeviceFile& opened, int32_t (*measure)(DiskHandle*)) {
  // Never from itself: closing it first would close the source.
  if (disk == nullptr || &disk->device == &opened) return winerr::kInvalidParameter;
  CloseDisk(disk);
  const int32_t rc = disk->device.OpenSameAs(opened);
  return rc != 0 ? rc : measure(disk);
}

}  // namespace

int32_t OpenPhysicalDisk(DiskHandle* disk, int32_t diskIndex) {
  if (disk == nullptr) return winerr::kInvalidParameter;
  CloseDisk(disk);
  const int32_t rc = disk->device.OpenPhysicalDrive(diskIndex);
  return rc != 0 ? rc : MeasureDisk(disk);
}

int32_t OpenImageFile(DiskHandle* disk, const std::string& path) {
  if (disk == nullptr) return winerr::kInvalidParameter;
  CloseDisk(disk);
  const int32_t rc = disk->device.OpenImageFile(path);
  return rc != 0 ? rc : MeasureImageFile(disk);
}

int32_t SharePhysicalDisk(DiskHandle* disk, const DeviceFile& opened) {
  return ShareOpened(disk, opened, MeasureDisk);
}

int32_t ShareImageFile(DiskHandle* disk, const DeviceFile& opened) {
  return ShareOpened(disk, opened, MeasureImageFile);
}

namespace {

int32_t ReadSectorsInPieces(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                            int32_t sectorSize, int32_t* sectorsRead, int64_t pieceBytes,
                            int32_t* cause = nullptr) {
  if (disk == nullptr || count < 0 || sectorSize <= 0) return winerr::kInvalidParameter;
  const int64_t totalBytes = static_cast<int64_t>(count) * sectorSize;
  // At 512 bytes a sector, 4,194,303 sectors still pass; one more makes 2^31 bytes and is refused.
  if (totalBytes > INT32_MAX) return winerr::kInvalidParameter;
  const uint64_t ucount = static_cast<uint64_t>(count);
  // Comparing with what remains after `start` avoids start + count, which could wrap around and
  // pass.
  if (start > disk->totalSectors || ucount > disk->totalSectors - start)
    return winerr::kInvalidParameter;
  uint64_t offset = 0;
  if (__builtin_mul_overflow(start, static_cast<uint64_t>(sectorSize), &offset) ||
      offset > static_cast<uint64_t>(INT64_MAX))
    return winerr::kInvalidParameter;
  if (!disk->device.IsOpen()) return winerr::kInvalidHandle;
  if (totalBytes > 0 && buffer == nullptr) return winerr::kInvalidParameter;

  auto* out = static_cast<unsigned char*>(buffer);
  int64_t done = 0;
  int32_t result = winerr::kSuccess;
  while (done < totalBytes) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(pieceBytes, totalBytes - done));
    size_t got = 0;
    const int32_t rc = disk->device.ReadAt(offset + done, out + done, piece, &got);
    // Bytes are counted before the error check, so what arrived ahead of a failure is still
    // reported.
    done += static_cast<int64_t>(got);
    // Without the test for 0 bytes, a read that succeeds but brings nothing would repeat forever.
    // A merely short read goes on from where it ended.
    if (rc != 0 || got == 0) {
      result = winerr::kReadFault;
      if (cause) *cause = rc != 0 ? rc : winerr::kReadFault;
      break;
    }
  }
  // A sector cut short is not counted: 66,236 bytes at 512 give 129. The early returns above leave
  // *sectorsRead untouched.
  if (sectorsRead) *sectorsRead = static_cast<int32_t>(done / sectorSize);
  return result;
}

}  // namespace

int32_t ReadSectors(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                    int32_t sectorSize, int32_t* sectorsRead) {
  return ReadSectorsInPieces(disk, buffer, start, count, sectorSize, sectorsRead,
                             kSectorReadPieceBytes);
}

int32_t ReadSectorsInOneRequest(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                                int32_t sectorSize, int32_t* sectorsRead) {
  // No accepted read exceeds INT32_MAX bytes, so the first request spans it whole; a short answer
  // still brings a further request.
  return ReadSectorsInPieces(disk, buffer, start, count, sectorSize, sectorsRead, INT32_MAX);
}

int32_t ReadSectorsTellingCause(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                                int32_t sectorSize, int32_t* sectorsRead, int32_t* cause) {
  // Set first because the loop writes it only when a device read fails; refused arguments
  // therefore leave kSuccess here.
  if (cause) *cause = winerr::kSuccess;
  return ReadSectorsInPieces(disk, buffer, start, count, sectorSize, sectorsRead,
                             kSectorReadPieceBytes, cause);
}

bool DeviceStoppedAnswering(const DiskHandle* disk, int32_t cause) {
  if (cause == winerr::kNotReady) return true;
  uint64_t bytes = 0;
  const int32_t rc = disk->device.GetLength(&bytes);
  // Any other failure to get the length does not count as gone.
  return rc == winerr::kNotReady || (rc == 0 && bytes == 0);
}

void CloseDisk(DiskHandle* disk) {
  if (disk == nullptr) return;
  disk->device.Close();
}
