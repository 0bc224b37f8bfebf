// corv-faulty-fs IMAGE MOUNTPOINT READY_FD: a small FUSE file system that serves IMAGE as
// MOUNTPOINT/image (read-only, every read reaching this process: no page cache) and fails,
// delays or stops its reads as the test tells it through MOUNTPOINT/control. It writes one line
// to READY_FD once mounted. One thread serves every request, so a command written to control
// holds for every read that starts after the write returned.
//
// Commands, one a line, written to control:
//   fail FIRST END [TIMES]   reads that touch bytes [FIRST, END) fail with EIO (only the next
//                            TIMES such reads when TIMES is given; then the bytes read again)
//   delay MS                 every read of image waits MS milliseconds first
//   vanish-after N [ENODEV]  after N more reads of image every read fails with ENXIO (ENODEV)
//   heal                     no failing bytes, no delay, no vanishing
//   reset-stats              the counts below start again at 0
// MOUNTPOINT/stats reads "reads R\nfailed F\nbytes B\n": reads of image, how many failed, and
// the bytes served.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct FailingRange {
  uint64_t first = 0;
  uint64_t end = 0;
  int64_t timesLeft = -1;  // -1: always
};

struct State {
  int imageFd = -1;
  uint64_t imageSize = 0;
  int readyFd = -1;
  std::vector<FailingRange> failing;
  uint32_t delayMs = 0;
  int64_t readsBeforeVanish = -1;  // -1: never
  int vanishErrno = ENXIO;
  uint64_t reads = 0;
  uint64_t failed = 0;
  uint64_t bytes = 0;
};

State g_state;

constexpr const char* kImage = "/image";
constexpr const char* kControl = "/control";
constexpr const char* kStats = "/stats";

std::string StatsText() {
  return "reads " + std::to_string(g_state.reads) + "\nfailed " + std::to_string(g_state.failed) +
         "\nbytes " + std::to_string(g_state.bytes) + "\n";
}

void ApplyCommand(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "fail") {
    FailingRange range;
    in >> range.first >> range.end;
    int64_t times = -1;
    if (in >> times) range.timesLeft = times;
    if (range.first < range.end) g_state.failing.push_back(range);
  } else if (verb == "delay") {
    in >> g_state.delayMs;
  } else if (verb == "vanish-after") {
    int64_t n = 0;
    std::string name;
    in >> n >> name;
    g_state.readsBeforeVanish = n < 0 ? 0 : n;
    g_state.vanishErrno = name == "ENODEV" ? ENODEV : ENXIO;
  } else if (verb == "heal") {
    g_state.failing.clear();
    g_state.delayMs = 0;
    g_state.readsBeforeVanish = -1;
  } else if (verb == "reset-stats") {
    g_state.reads = g_state.failed = g_state.bytes = 0;
  }
}

void Pause(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The errno the read of [offset, offset + size) meets, 0 when it is served.
int FaultFor(uint64_t offset, uint64_t size) {
  if (g_state.readsBeforeVanish == 0) return g_state.vanishErrno;
  if (g_state.readsBeforeVanish > 0) --g_state.readsBeforeVanish;
  int fault = 0;
  for (FailingRange& range : g_state.failing) {
    if (range.timesLeft == 0 || range.first >= offset + size || range.end <= offset) continue;
    if (range.timesLeft > 0) --range.timesLeft;
    fault = EIO;
  }
  return fault;
}

void* Init(fuse_conn_info* /*conn*/, fuse_config* config) {
  config->direct_io = 1;  // every read comes here, none from the page cache
  config->kernel_cache = 0;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  if (g_state.readyFd >= 0) {
    const char line[] = "ready\n";
    (void)!write(g_state.readyFd, line, sizeof line - 1);
    close(g_state.readyFd);
    g_state.readyFd = -1;
  }
  return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  std::memset(st, 0, sizeof *st);
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_nlink = 1;
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (std::strcmp(path, kImage) == 0) {
    st->st_mode = S_IFREG | 0444;
    st->st_size = static_cast<off_t>(g_state.imageSize);
  } else if (std::strcmp(path, kControl) == 0) {
    st->st_mode = S_IFREG | 0200;
  } else if (std::strcmp(path, kStats) == 0) {
    st->st_mode = S_IFREG | 0444;
    st->st_size = static_cast<off_t>(StatsText().size());
  } else {
    return -ENOENT;
  }
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
            fuse_file_info* /*fi*/, fuse_readdir_flags /*flags*/) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  for (const char* name : {".", "..", kImage + 1, kControl + 1, kStats + 1})
    fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  const int access = fi->flags & O_ACCMODE;
  if (std::strcmp(path, kControl) == 0) return access == O_RDONLY ? -EACCES : 0;
  if (std::strcmp(path, kImage) != 0 && std::strcmp(path, kStats) != 0) return -ENOENT;
  if (access != O_RDONLY) return -EROFS;
  fi->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*fi*/) {
  if (offset < 0) return -EINVAL;
  if (std::strcmp(path, kStats) == 0) {
    const std::string text = StatsText();
    if (static_cast<size_t>(offset) >= text.size()) return 0;
    const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, text.data() + offset, n);
    return static_cast<int>(n);
  }
  if (std::strcmp(path, kImage) != 0) return -ENOENT;
  ++g_state.reads;
  if (g_state.delayMs > 0) Pause(g_state.delayMs);
  const int fault = FaultFor(static_cast<uint64_t>(offset), size);
  if (fault != 0) {
    ++g_state.failed;
    return -fault;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(g_state.imageFd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  g_state.bytes += done;
  return static_cast<int>(done);
}

int Write(const char* path, const char* buffer, size_t size, off_t /*offset*/,
          fuse_file_info* /*fi*/) {
  if (std::strcmp(path, kControl) != 0) return -EROFS;
  std::istringstream lines(std::string(buffer, size));
  std::string line;
  while (std::getline(lines, line)) ApplyCommand(line);
  return static_cast<int>(size);
}

int Truncate(const char* path, off_t /*size*/, fuse_file_info* /*fi*/) {
  return std::strcmp(path, kControl) == 0 ? 0 : -EROFS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IMAGE MOUNTPOINT READY_FD\n", argv[0]);
    return 2;
  }
  g_state.imageFd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (g_state.imageFd < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  struct stat st{};
  if (fstat(g_state.imageFd, &st) != 0) return 1;
  g_state.imageSize = static_cast<uint64_t>(st.st_size);
  g_state.readyFd = std::atoi(argv[3]);

  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.truncate = Truncate;
  // Root's mount is for root's loop device too; auto_unmount takes the mount away should this
  // process die.
  std::string options = "fsname=corv-faulty,subtype=corvfaulty,auto_unmount";
  if (geteuid() == 0) options += ",allow_other";
  std::vector<char*> args = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"),
                             const_cast<char*>("-o"), options.data(), argv[2]};
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
