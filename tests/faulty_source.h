#pragma once
// A source that fails where the test says: a small FUSE file system of the tests' own
// (tests/faulty_source/faulty_fs_main.cpp) run as a child, serving an image file as a real file
// whose reads fail (EIO), wait, or stop for good (ENXIO or ENODEV) on the byte ranges the test
// chooses. The engine opens and reads it as any image file; losetup can put a loop device over
// it. Each change holds for every read that starts after the call returned.
#include <cstdint>
#include <string>
#include <sys/types.h>

struct FaultyReadCounts {
  uint64_t reads = 0;   // read requests that reached the file system
  uint64_t failed = 0;  // of them, failed
  uint64_t bytes = 0;   // bytes served
};

class FaultySource {
 public:
  // Why no faulty source can run here (no /dev/fuse, no fusermount3, built without fuse3), or
  // empty when one can. A test that needs one skips with this reason.
  static std::string WhyUnavailable();

  // Serves `imagePath` from a mount in `scratchFolder` (its folder "faulty-mount"). Check
  // started(), else error() says why.
  FaultySource(const std::string& imagePath, const std::string& scratchFolder);
  // Unmounts and ends the child.
  ~FaultySource();
  FaultySource(const FaultySource&) = delete;
  FaultySource& operator=(const FaultySource&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  // The served copy of the image: the path to scan.
  const std::string& path() const { return imagePath_; }

  // Reads that touch bytes [first, first + length) fail with EIO; with times > 0 only the next
  // `times` such reads (an intermittent fault), after which the bytes read again.
  void FailBytes(uint64_t first, uint64_t length, int64_t times = -1);
  void FailSectors(uint64_t firstSector, uint64_t count, uint32_t sectorSize = 512,
                   int64_t times = -1);
  // Every read waits this long before it is served.
  void DelayEachRead(uint32_t milliseconds);
  // After `reads` more reads every read fails with ENXIO, or ENODEV: the disk went away.
  void VanishAfterReads(uint64_t reads, bool noDevice = false);
  void VanishNow(bool noDevice = false) { VanishAfterReads(0, noDevice); }
  // No failing bytes, no delay, no vanishing.
  void Heal();

  FaultyReadCounts Counts() const;
  void ResetCounts();

 private:
  void Command(const std::string& line);

  bool started_ = false;
  std::string error_;
  std::string mountPoint_;
  std::string imagePath_;
  pid_t child_ = -1;
};

// A read-only loop device over a file (a faulty source's, say) for the life of the object: the
// engine then reads a real block device, through the system's page cache. Needs root rights.
class ReadOnlyLoopDevice {
 public:
  explicit ReadOnlyLoopDevice(const std::string& file);
  ~ReadOnlyLoopDevice();
  ReadOnlyLoopDevice(const ReadOnlyLoopDevice&) = delete;
  ReadOnlyLoopDevice& operator=(const ReadOnlyLoopDevice&) = delete;

  // The device node, or empty when none could be set up (error() says why).
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // A disk is read as a disk of the list, never through an image path: the device is a
  // registered disk of this number (512-byte sectors) while the object lives.
  int32_t diskIndex() const { return diskIndex_; }
  uint64_t sectors() const { return sectors_; }

 private:
  std::string path_;
  std::string error_;
  int32_t diskIndex_ = -1;
  uint64_t sectors_ = 0;
};
