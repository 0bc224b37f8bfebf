#include "platform/source_fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>

namespace {

void Put(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A small sysfs attribute; empty when the device has none.
std::string Attribute(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string SourceFingerprint(const DeviceFile& source) {
  struct stat st {};
  if (!source.IsOpen() || ::fstat(source.fd(), &st) != 0) return {};
  std::string out;
  uint64_t length = 0;
  if (source.GetLength(&length) != 0) length = 0;
  Put(&out, length);
  if (S_ISBLK(st.st_mode)) {
    // The disk's own names; the node's numbers change from boot to boot and say nothing.
    const std::string dir = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev)) + "/";
    for (const char* name : {"device/serial", "serial", "device/wwid", "wwid", "device/model"}) {
      out += name;
      out.push_back('=');
      out += Attribute(dir + name);
    }
    return out;
  }
  // Not the file system's device number: a drive mounted in another order keeps its files.
  Put(&out, static_cast<uint64_t>(st.st_ino));
  Put(&out, static_cast<uint64_t>(st.st_mtim.tv_sec));
  Put(&out, static_cast<uint64_t>(st.st_mtim.tv_nsec));
  return out;
}
