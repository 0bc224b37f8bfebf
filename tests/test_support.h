#pragma once
// Per-test scratch space: every test gets its own temporary folder and its own XDG data home,
// so tests run in parallel without sharing ScanLog.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points XDG_DATA_HOME at a fresh folder for the life of the object, then restores it.
class ScopedDataHome {
 public:
  ScopedDataHome();
  ~ScopedDataHome();
  const std::string& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  std::string old_;
  bool hadOld_ = false;
};

// Lowers this process's file-size limit (writes past it fail as on a full disk, EFBIG) for the
// life of the object, then restores it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();

 private:
  uint64_t oldSoft_ = 0;
  void (*oldHandler_)(int) = nullptr;
};

// The disk registry lists only the images that a test registers, for the life of the object;
// afterwards it is emptied and lists the machine's disks again.
class OnlyRegisteredDisks {
 public:
  OnlyRegisteredDisks();
  ~OnlyRegisteredDisks();
  OnlyRegisteredDisks(const OnlyRegisteredDisks&) = delete;
  OnlyRegisteredDisks& operator=(const OnlyRegisteredDisks&) = delete;
};

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// `size` bytes that follow from `seed` (the contents of a made-up disk).
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);
// `sectors` sectors of 512 bytes, each 4 bytes of sector s holding s (little-endian), so that a
// read shows which sectors it gave.
std::vector<uint8_t> SectorNumberedBytes(uint32_t sectors);
// The sector number SectorNumberedBytes wrote at `p`.
uint32_t SectorTag(const uint8_t* p);
// The file's bytes, at most maxBytes of them from its start (empty when it cannot be read).
std::vector<uint8_t> ReadFileBytes(const std::string& path, uint64_t maxBytes = UINT64_MAX);
// Runs a shell command; returns its exit status and its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);
// True when the tests run with root rights (the cases that work as another user need them).
bool RunningAsRoot();

// A loop device over an image file, detached when it goes; empty when none could be had.
struct LoopDevice {
  explicit LoopDevice(const std::string& image);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  std::string device;
};

// Grows a file to `size` bytes with a hole (zeros that take no disk space).
void ExtendFile(const std::string& path, uint64_t size);
// Writes the file's pages out and drops them from the system's cache, so the next read comes
// from the disk; false when it cannot be done.
bool DropFromPageCache(const std::string& path);
// Writes `bytes` at byte `offset` of a file.
void PatchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);

// Sets (with nullopt: unsets) an environment variable for the life of the object, then restores
// it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// HOME at a fresh folder and no sudo or pkexec user for the life of the object: the desktop
// user's home is that folder.
class ScopedDesktopHome {
 public:
  ScopedDesktopHome();
  const std::string& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  ScopedVariable home_, sudo_, pkexec_;
};

// The same, and run as root the program as sudo starts it for a system account (uid 1) that
// has a home folder of its own: that user's home is where the program's choosers open.
class ScopedSudoDesktopUser {
 public:
  ScopedSudoDesktopUser();
  // The home the desktop user's choosers open at.
  const std::string& home() const { return home_; }

 private:
  ScopedDesktopHome desktopHome_;
  std::optional<ScopedVariable> sudo_;
  std::string home_;
};

// A flag one thread raises and another waits for. The wait's bound only ends a failing test.
class Latch {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }
  // True once open; false when the bound passed first.
  bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Qt's and the program's per-user folders (the XDG runtime folder, config, cache and data
// homes) in a fresh folder of the process for the life of the object: a test process reads and
// writes nothing of the user's own (Qt's file dialog keeps its history in the config home).
// Header-only, for test programs that do not link test_support.
class ScopedUserFolders {
 public:
  ScopedUserFolders() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvuser-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return;  // the user's folders then stay as they are
    root_ = tmpl;
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      const std::string folder = root_ + "/" + name;
      std::error_code ec;
      std::filesystem::create_directory(folder, ec);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
      setenv(name, folder.c_str(), 1);
    }
  }
  ~ScopedUserFolders() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  ScopedUserFolders(const ScopedUserFolders&) = delete;
  ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

 private:
  std::string root_;
};
