/*
 * Gives tests a disk image whose reads can be made to fail, stall or vanish, and a read-only loop
 * device registered as a disk. The first runs a helper program as a child that mounts a small file
 * system; tests read its image file, steer it by lines written to its control file and read
 * counters from its stats file. Both constructors report trouble through an error text instead of
 * throwing, and the destructors undo whatever part of the setup was reached.
 */
#include "faulty_source.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/disk_registry.h"
#include "test_support.h"

#ifndef CORV_FAULTY_FS_PROGRAM
// Without a path from the build the program name is empty, which WhyUnavailable reports before
// anything is started.
#define CORV_FAULTY_FS_PROGRAM ""
#endif

namespace {

constexpr const char* kProgram = CORV_FAULTY_FS_PROGRAM;
constexpr const char* kFusermount = "/usr/bin/fusermount3";

// Waits for the child's line on `fd`; false when it ended or the bound passed first.
bool WaitForReady(int fd) {
  pollfd p{fd, POLLIN, 0};
  int rc = 0;
  // A signal can interrupt poll, so the wait starts again with the full bound.
  do {
    rc = ::poll(&p, 1, 60000);  // the bound only ends a failing test
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  char line[16] = {};
  // A child that ended closes its end of the pipe; poll then wakes as well, but read returns 0 and
  // the result is false.
  return ::read(fd, line, sizeof line) > 0;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string FaultySource::WhyUnavailable() {
  if (kProgram[0] == '\0') return "the tests were built without fuse3 (libfuse3-dev)";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
  if (::access(kFusermount, X_OK) != 0) return "no fusermount3 here (fuse3)";
  return {};
}

FaultySource::FaultySource(const std::string& imagePath, const std::string& scratchFolder) {
  error_ = WhyUnavailable();
  if (!error_.empty()) return;
  mountPoint_ = scratchFolder + "/faulty-mount";
  std::error_code ec;
  std::filesystem::create_directories(mountPoint_, ec);
  if (ec) {
    error_ = "cannot make " + mountPoint_ + ": " + ec.message();
    return;
  }
  const std::string log = scratchFolder + "/faulty-fs.log";
  int ready[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile; the child clears the
  // flag on the write end alone, just before its exec.
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The arguments are built before the fork, so the child does not have to allocate memory between
  // fork and exec.
  const std::string readyFd = std::to_string(ready[1]);
  std::vector<char*> argv = {const_cast<char*>(kProgram), const_cast<char*>(imagePath.c_str()),
                             mountPoint_.data(), const_cast<char*>(readyFd.c_str()), nullptr};
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t parent = ::getpid();
  child_ = ::fork();
  if (child_ == 0) {
    // The file system ends with the test, whatever ends the test.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before the prctl call would never trigger the signal; a changed parent id
    // reveals that case.
    if (::getppid() != parent) ::_exit(1);
    ::fcntl(ready[1], F_SETFD, 0);
    if (logFd >= 0) {
      ::dup2(logFd, STDOUT_FILENO);
      ::dup2(logFd, STDERR_FILENO);
    }
    ::execv(kProgram, argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  if (logFd >= 0) ::close(logFd);
  // The destructor signals only a positive pid, since kill with -1 would reach every process the
  // user may signal.
  if (child_ < 0) {
    ::close(ready[0]);
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  // The parent has closed its own write end by now; otherwise a child that died would not end the
  // pipe and the wait would run to its bound.
  const bool mounted = WaitForReady(ready[0]);
  ::close(ready[0]);
  if (!mounted) {
    error_ = "the faulty file system did not start: " + FileText(log);
    return;
  }
  imagePath_ = mountPoint_ + "/image";
  started_ = true;
}

FaultySource::~FaultySource() {
  if (child_ > 0) {
    // The file system unmounts itself (lazily, so a descriptor still open does not keep it).
    ::kill(child_, SIGTERM);
    int status = 0;
    // Waits until the child is gone, so that its unmount comes before the folder is removed below.
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!mountPoint_.empty()) {
    // Should the child have died first, its mount must not outlive the test.
    if (::geteuid() == 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove(mountPoint_, ec);
  }
}

void FaultySource::Command(const std::string& line) {
  // Without a running file system each command is silently dropped, so tests have to check for a
  // failed start themselves.
  if (!started_) return;
  const std::string control = mountPoint_ + "/control";
  const int fd = ::open(control.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void FaultySource::FailBytes(uint64_t first, uint64_t length, int64_t times) {
  // The second number is the exclusive end: first 4096 and length 512 send "fail 4096 4608".
  std::string line = "fail " + std::to_string(first) + " " + std::to_string(first + length);
  // Zero or a negative number sends no repeat count at all.
  if (times > 0) line += " " + std::to_string(times);
  Command(line);
}

void FaultySource::FailSectors(uint64_t firstSector, uint64_t count, uint32_t sectorSize,
                               int64_t times) {
  // The 64-bit operands keep the products from being cut to 32 bits; sector 8, count 2, size 512
  // gives offset 4096 and length 1024.
  FailBytes(firstSector * sectorSize, count * sectorSize, times);
}

void FaultySource::DelayEachRead(uint32_t milliseconds) {
  Command("delay " + std::to_string(milliseconds));
}

void FaultySource::VanishAfterReads(uint64_t reads, bool noDevice) {
  Command("vanish-after " + std::to_string(reads) + (noDevice ? " ENODEV" : " ENXIO"));
}

void FaultySource::Heal() { Command("heal"); }

void FaultySource::ResetCounts() { Command("reset-stats"); }

FaultyReadCounts FaultySource::Counts() const {
  FaultyReadCounts counts;
  if (!started_) return counts;
  std::istringstream in(FileText(mountPoint_ + "/stats"));
  std::string name;
  uint64_t value = 0;
  // Reads pairs of name and number, skips unknown names and leaves counters that do not appear at
  // their defaults.
  while (in >> name >> value) {
    if (name == "reads") counts.reads = value;
    if (name == "failed") counts.failed = value;
    if (name == "bytes") counts.bytes = value;
  }
  return counts;
}

ReadOnlyLoopDevice::ReadOnlyLoopDevice(const std::string& file) {
  if (::geteuid() != 0) {
    error_ = "a loop device needs root rights";
    return;
  }
  std::string device;
  // With stderr joined in, the same string holds the device path on success and the error text on
  // failure.
  if (RunCommand("losetup -r -f --show '" + file + "' 2>&1", &device) != 0) {
    error_ = "losetup failed: " + device;
    return;
  }
  while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
  // Stored before the registration, so the destructor detaches the device even if registering
  // fails.
  path_ = device;
  // Numbers far above the machine's disks and the other tests' registered images.
  static std::atomic<int32_t> next{900};
  diskIndex_ = next++;
  std::error_code ec;
  // The size comes from the backing file, because file_size does not work on a block device. A
  // last partial sector is not counted.
  sectors_ = std::filesystem::file_size(file, ec) / 512;
  if (ec || DiskRegistry::Instance().RegisterImage(diskIndex_, path_, 512) != 0) {
    error_ = "the loop device cannot be registered as a disk";
    // Tells the destructor that there is nothing to unregister.
    diskIndex_ = -1;
  }
}

ReadOnlyLoopDevice::~ReadOnlyLoopDevice() {
  // The disk leaves the registry before its device is detached.
  if (diskIndex_ >= 0) DiskRegistry::Instance().Unregister(diskIndex_);
  if (!path_.empty()) RunCommand("losetup -d '" + path_ + "'");
}

