/*
 * Gives the tests scratch folders, byte patterns, file helpers and guards that change process-wide
 * state and put it back when they go out of scope. Environment variables, the disk registry, the
 * file size limit and signal handling belong to the whole process, so guards of the same kind must
 * be nested and not overlap in other ways.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <algorithm>
#include <csignal>
#include "test_support.h"

#include <pwd.h>

#include "platform/disk_registry.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvtest-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ScopedDataHome::ScopedDataHome() {
  if (const char* old = getenv("XDG_DATA_HOME")) {
    old_ = old;
    // Kept separately because a variable set to an empty string must be restored as set, not
    // removed.
    hadOld_ = true;
  }
  setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
}

ScopedDataHome::~ScopedDataHome() {
  if (hadOld_)
    setenv("XDG_DATA_HOME", old_.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

OnlyRegisteredDisks::OnlyRegisteredDisks() {
  DiskRegistry::Instance().UnregisterAll();
  DiskRegistry::Instance().SetIncludeSystemDisks(false);
}

OnlyRegisteredDisks::~OnlyRegisteredDisks() {
  DiskRegistry::Instance().UnregisterAll();
  // System disks are switched on again whatever the setting was before the guard.
  DiskRegistry::Instance().SetIncludeSystemDisks(true);
}

// The generator's sequence is fixed by the C++ standard, so one seed gives the same bytes on each
// run.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Each 4-byte word holds the number of its sector: bytes 1536 to 2047 all repeat the number 3.
// SectorTag can therefore tell from any word where a piece of data came from.
std::vector<uint8_t> SectorNumberedBytes(uint32_t sectors) {
  std::vector<uint8_t> bytes(sectors * 512u);
  for (uint32_t s = 0; s < sectors; ++s) {
    for (uint32_t b = 0; b < 512; b += 4) std::memcpy(&bytes[s * 512u + b], &s, 4);
  }
  return bytes;
}

uint32_t SectorTag(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path, uint64_t maxBytes) {
  // Opened at the end so that tellg gives the size. A missing or empty file gives an empty result,
  // not an error.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  // The cap is applied before allocating, so a huge sparse file costs no more than maxBytes.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), maxBytes)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool RunningAsRoot() { return geteuid() == 0; }

// Output is appended to what the string already holds. The result is the exit status, or -1 when
// the command could not be started or did not exit normally.
int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    if (output) output->append(buf.data(), n);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LoopDevice::LoopDevice(const std::string& image) {
  if (RunCommand("losetup -f --show '" + image + "' 2>/dev/null", &device) != 0) device.clear();
  // Cuts the line end that losetup prints. On an empty string the search gives npos, and npos + 1
  // is 0, so nothing goes wrong there.
  device.erase(device.find_last_not_of('\n') + 1);
}

LoopDevice::~LoopDevice() {
  if (!device.empty()) RunCommand("losetup -d '" + device + "'");
}

void PatchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both reading and writing keeps the existing content; writing alone would empty the
  // file. A missing file is not created and ends in the exception.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f.good()) throw std::runtime_error("cannot patch " + path);
}

void ExtendFile(const std::string& path, uint64_t size) {
  std::filesystem::resize_file(path, size);
}

bool DropFromPageCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The sync has to come first, because the kernel does not drop pages that still wait to be
  // written.
  const bool dropped = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return dropped;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  // Ignored before the limit is lowered, so a write past it fails with an error and does not kill
  // the process. The destructor undoes the two in reverse order.
  oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  oldSoft_ = limit.rlim_cur;
  // Only the soft limit changes, because an unprivileged process could not raise a lowered hard
  // limit again.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = oldSoft_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, oldHandler_);
}

// Only the pointer to the name is kept, so the name must outlive the guard; string literals do. No
// value means the variable is unset meanwhile.
ScopedVariable::ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = getenv(name)) old_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedVariable::~ScopedVariable() {
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

ScopedDesktopHome::ScopedDesktopHome()
    : home_("HOME", dir_.path()), sudo_("SUDO_UID", std::nullopt), pkexec_("PKEXEC_UID", std::nullopt) {}

ScopedSudoDesktopUser::ScopedSudoDesktopUser() : home_(desktopHome_.path()) {
  const passwd* asker = getpwuid(1);
  // Needs root and an account with number 1 whose home folder exists. Otherwise SUDO_UID stays
  // unset and home_ remains the scratch home.
  if (geteuid() == 0 && asker && asker->pw_dir && std::filesystem::is_directory(asker->pw_dir)) {
    sudo_.emplace("SUDO_UID", "1");
    home_ = asker->pw_dir;
  }
}
