#include "engine/devices/disk_image_copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/core/failing_reads.h"
#include "platform/device_identity.h"
#include "platform/file_identity.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

namespace {
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder of `imagePath` opened from where the way to it ended, and the name in it.
int OpenImageFolder(const FolderWay& way, const std::string& imagePath, std::string* name, int32_t* error) {
  *name = imagePath.substr(imagePath.rfind('/') + 1);
  return way.Open(false, error);
}

// Always a new file: whatever holds the name (a link, a FIFO, a device, an older image) is
// refused, never written through. Replacing an image is the caller's, who asked. It is made in
// the folder the way was walked to, never found by its name again; as root as the user who
// can change that way. Only its owner may read it: it holds a disk that perhaps only root could.
int CreateImageFile(const std::string& imagePath, int32_t* error) {
  const FolderWay way(FolderOfPath(imagePath));
  const ScopedFileIdentity making(way.identity());
  *error = making.error();
  if (*error != 0) return -1;
  std::string name;
  const int folder = OpenImageFolder(way, imagePath, &name, error);
  if (folder < 0) return -1;
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) *error = errno == EEXIST ? winerr::kFileExists : LastWinError();
  ::close(folder);
  return fd;
}
}  // namespace

void RemoveReplacedImage(const std::string& imagePath) {
  const FolderWay way(FolderOfPath(imagePath));
  const ScopedFileIdentity removing(way.identity());
  int32_t error = removing.error();
  std::string name;
  const int folder = error == 0 ? OpenImageFolder(way, imagePath, &name, &error) : -1;
  if (folder < 0) return;
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    ::unlinkat(folder, name.c_str(), 0);
  ::close(folder);
}

int32_t OpenDiskImageJob(DiskImageJob* job, int32_t diskIndex, uint64_t startSector,
                         uint64_t sectorCount, const std::string& imagePath, void* context) {
  if (job == nullptr || imagePath.empty()) return winerr::kInvalidParameter;
  job->sectorSize = 512;
  job->context = context;
  job->sectorsCopied = 0;
  job->unreadableSectors = 0;

  int32_t rc = job->source.device.OpenPhysicalDrive(diskIndex);
  if (rc != 0) return rc;
  DiskGeometry geometry;
  rc = job->source.device.GetGeometry(&geometry);
  if (rc != 0) return rc;
  job->sectorSize = static_cast<int32_t>(UsableSectorSize(geometry.bytesPerSector));
  uint64_t length = 0;
  uint64_t diskSectors = 0;
  if (job->source.device.GetLength(&length) == 0) diskSectors = length / UsableSectorSize(geometry.bytesPerSector);
  if (diskSectors == 0)
    diskSectors = geometry.cylinders * geometry.tracksPerCylinder * geometry.sectorsPerTrack;
  job->source.totalSectors = diskSectors;
  if (sectorCount == 0) sectorCount = diskSectors;
  // A range beyond the disk would read nothing but faults, and make an image of zeros.
  if (startSector > diskSectors || sectorCount > diskSectors - startSector)
    return winerr::kInvalidParameter;
  job->startSector = startSector;
  job->sectorCount = sectorCount;

  // The image must never land on the sectors it copies; decided before anything is created
  // or truncated.
  const uint64_t ss = static_cast<uint64_t>(job->sectorSize);
  if (TargetMayOverlapSource(imagePath, job->source.device.path(), startSector * ss,
                             sectorCount * ss))
    return winerr::kInvalidParameter;

  const int fd = CreateImageFile(imagePath, &rc);
  if (fd < 0) return rc;
  struct stat target {}, source {};
  if (::fstat(fd, &target) != 0 || ::fstat(job->source.device.fd(), &source) != 0) {
    rc = LastWinError();
    ::close(fd);
    return rc;
  }
  if (!S_ISREG(target.st_mode) || (S_ISREG(source.st_mode) && SameFile(target, source))) {
    ::close(fd);
    return winerr::kInvalidParameter;
  }
  job->target = fd;
  return winerr::kSuccess;
}

int32_t ReadDiskChunk(DiskImageJob* job, uint64_t first, uint32_t count, uint8_t* buffer,
                      uint32_t* sectorsRead, uint64_t* unreadable) {
  if (sectorsRead) *sectorsRead = 0;
  const int32_t ss = job->sectorSize;
  int32_t got = 0;
  int32_t rc = ReadSectors(&job->source, buffer, first, static_cast<int32_t>(count), ss, &got);
  if (rc != 0 && rc != winerr::kReadFault) return rc;
  uint32_t done = static_cast<uint32_t>(std::clamp<int32_t>(got, 0, static_cast<int32_t>(count)));
  if (rc == winerr::kReadFault) {
    // The sectors before the fault arrived; the rest are tried one by one.
    for (; done < count; ++done) {
      uint8_t* sector = buffer + static_cast<size_t>(done) * ss;
      int32_t one = 0;
      rc = ReadSectors(&job->source, sector, first + done, 1, ss, &one);
      if (rc == 0 && one == 1) continue;
      if (rc != 0 && rc != winerr::kReadFault) return rc;
      std::memset(sector, 0, static_cast<size_t>(ss));
      if (unreadable) ++*unreadable;
    }
  }
  if (sectorsRead) *sectorsRead = done;
  return winerr::kSuccess;
}

int32_t WriteImageChunk(int target, const uint8_t* buffer, uint32_t count, int32_t sectorSize,
                        uint32_t* sectorsWritten) {
  const size_t total = static_cast<size_t>(count) * static_cast<size_t>(sectorSize);
  size_t done = 0;
  int32_t result = winerr::kSuccess;
  while (done < total) {
    const ssize_t n = ::write(target, buffer + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = LastWinError();
      break;
    }
    if (n == 0) {  // nothing written is no success
      result = winerr::kWriteFault;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (sectorsWritten) *sectorsWritten = static_cast<uint32_t>(done / static_cast<size_t>(sectorSize));
  return result;
}

int32_t CloseDiskImageJob(DiskImageJob* job) {
  if (job == nullptr) return winerr::kInvalidParameter;
  int32_t result = winerr::kSuccess;
  if (job->target >= 0) {
    struct stat st {};
    const bool regular = ::fstat(job->target, &st) == 0 && S_ISREG(st.st_mode);
    // Delayed write errors (a full or failing target disk) surface here, not in write().
    if (::fsync(job->target) != 0 && (regular || (errno != EINVAL && errno != EROFS)))
      result = LastWinError();
    if (::close(job->target) != 0 && result == 0 && errno != EINTR) result = LastWinError();
    job->target = -1;
  }
  CloseDisk(&job->source);
  return result;
}

namespace {
// Skips over a bad stretch start at one piece and grow up to this; a stretch this long whose
// every read failed means the disk stopped answering, and from probeAfter on a sector read
// before is tried again.
constexpr uint64_t kMaxSkipBytes = 16ull << 20;
constexpr uint64_t kGoneStretchBytes = 64ull << 20;
constexpr uint64_t kProbeStretchBytes = 1ull << 20;
constexpr uint32_t kStretchPieceBytes = 16384;

// Reads one piece of the forward pass into buffer (zeros where it was not read). False when
// the disk stopped answering.
bool ReadForward(DiskImageJob* job, FailingReadRun* run, uint64_t first, uint32_t count,
                 uint8_t* buffer) {
  const int32_t ss = job->sectorSize;
  const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(ss);
  StretchRead outcome = StretchRead::kFailed;
  if (!run->Skipping(first)) outcome = ReadStretch(&job->source, buffer, first, count, ss);
  if (outcome == StretchRead::kRead) {
    run->Succeeded(first);
    return true;
  }
  std::memset(buffer, 0, bytes);
  if (outcome == StretchRead::kSourceGone) return false;
  const bool gone = run->Skipping(first)
                        ? (run->Skipped(first, count), false)
                        : run->Failed(first, count, [&](uint64_t sector) {
                            return SectorStillReadable(&job->source, sector, ss);
                          });
  if (!gone) job->unreadableSectors += count;
  return !gone;
}

// Writes the readable runs of a piece into their place in the image.
int32_t WriteReadableRuns(int target, uint64_t offset, const uint8_t* buffer, const uint8_t* readable,
                          uint32_t count, int32_t sectorSize) {
  const size_t ss = static_cast<size_t>(sectorSize);
  for (uint32_t i = 0; i < count;) {
    if (readable[i] == 0) {
      ++i;
      continue;
    }
    uint32_t end = i;
    while (end < count && readable[end] != 0) ++end;
    size_t done = 0;
    const size_t length = (end - i) * ss;
    while (done < length) {
      const ssize_t n = ::pwrite(target, buffer + i * ss + done, length - done,
                                 static_cast<off_t>(offset + i * ss + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastWinError();
      if (n == 0) return winerr::kWriteFault;
      done += static_cast<size_t>(n);
    }
    i = end;
  }
  return winerr::kSuccess;
}

// The skipped stretches read again in small pieces; what arrives goes into its place in the
// image. The callback is asked between pieces, so that a stop is heard.
int32_t ComeBackToSkipped(DiskImageJob* job, FailingReadRun* run, std::vector<uint8_t>* buffer) {
  const int32_t ss = job->sectorSize;
  const uint32_t perPiece = static_cast<uint32_t>(buffer->size() / static_cast<size_t>(ss));
  SkippedStretchReader pieces(&job->source, ss,
                              std::max<uint32_t>(1, kStretchPieceBytes / static_cast<uint32_t>(ss)),
                              run->lastReadSector(), run->haveRead());
  std::vector<uint8_t> readable(perPiece);
  for (const SectorStretch& stretch : run->TakeSkipped()) {
    for (uint64_t at = stretch.start; at < stretch.start + stretch.count;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(perPiece, stretch.start + stretch.count - at));
      const StretchRead outcome = pieces.Read(at, n, buffer->data(), readable.data());
      const uint64_t arrived = static_cast<uint64_t>(std::count(readable.begin(), readable.begin() + n, 1));
      job->unreadableSectors -= std::min(job->unreadableSectors, arrived);
      const uint64_t offset = (at - job->startSector) * static_cast<uint64_t>(ss);
      if (const int32_t rc = WriteReadableRuns(job->target, offset, buffer->data(), readable.data(), n, ss);
          rc != 0)
        return rc;
      if (outcome == StretchRead::kSourceGone) {
        job->sourceGone = true;
        return kSourceStoppedAnswering;
      }
      at += n;
      if (job->callback != nullptr) {
        const int32_t answer = job->callback(job->context, 100, job->sectorsCopied, job->sectorCount, 0);
        if (answer != 0) return answer;
      }
    }
  }
  return winerr::kSuccess;
}
}  // namespace

int32_t RunDiskImageJob(DiskImageJob* job, int32_t diskIndex, uint64_t startSector,
                        uint64_t sectorCount, const std::string& imagePath, void* context) {
  if (job == nullptr) return winerr::kInvalidParameter;
  std::vector<uint8_t> buffer(kImagePieceBytes);
  const int64_t startMs = NowMs();
  int64_t lastEstimateMs = startMs;
  int32_t remainingSeconds = -1;

  int32_t result = OpenDiskImageJob(job, diskIndex, startSector, sectorCount, imagePath, context);
  const uint64_t ss = static_cast<uint64_t>(job->sectorSize);
  const uint64_t totalSectors = job->sectorCount;
  uint64_t doneSectors = 0;
  if (result == 0 && totalSectors != 0 && ss > static_cast<uint64_t>(kImagePieceBytes))
    result = winerr::kInvalidParameter;
  const uint32_t sectorsPerPiece = static_cast<uint32_t>(kImagePieceBytes / std::max<uint64_t>(ss, 1));

  const uint64_t pieceSectors = std::max<uint64_t>(1, sectorsPerPiece);
  FailingReadRun run(pieceSectors, std::max<uint64_t>(pieceSectors, kMaxSkipBytes / std::max<uint64_t>(ss, 1)),
                     kGoneStretchBytes / std::max<uint64_t>(ss, 1), kProbeStretchBytes / std::max<uint64_t>(ss, 1));
  job->sourceGone = false;
  while (result == 0 && doneSectors < totalSectors) {
    const uint32_t piece =
        static_cast<uint32_t>(std::min<uint64_t>(sectorsPerPiece, totalSectors - doneSectors));
    if (!ReadForward(job, &run, job->startSector + doneSectors, piece, buffer.data())) {
      // Nothing more comes from it: the image ends here, and the stretches it skipped are
      // not read again.
      job->sourceGone = true;
      result = kSourceStoppedAnswering;
      break;
    }
    uint32_t written = 0;
    result = WriteImageChunk(job->target, buffer.data(), piece, job->sectorSize, &written);
    doneSectors += written;
    job->sectorsCopied = doneSectors;
    if (result != 0) break;

    const int64_t now = NowMs();
    if (now - lastEstimateMs >= 5000) {
      const uint64_t seconds = static_cast<uint64_t>((now - startMs) / 1000);
      const uint64_t speed = std::max<uint64_t>(1, doneSectors * ss / std::max<uint64_t>(seconds, 1));
      const uint64_t left = (totalSectors - doneSectors) * ss / speed;
      remainingSeconds = static_cast<int32_t>(std::min<uint64_t>(left, INT32_MAX));
      lastEstimateMs = now;
    }
    if (job->callback != nullptr) {
      const int32_t percent = static_cast<int32_t>(doneSectors * 100 / totalSectors);
      const int32_t answer =
          job->callback(job->context, percent, doneSectors, totalSectors, remainingSeconds);
      if (answer != 0) result = answer;
    }
  }
  if (result == 0) result = ComeBackToSkipped(job, &run, &buffer);
  const int32_t closeResult = CloseDiskImageJob(job);
  // A cancelled image is only worth keeping when it reached the disk whole.
  if (closeResult != 0 && (result == 0 || result == CancelCode)) result = closeResult;
  return result;
}
