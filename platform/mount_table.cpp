/*
 * Parses the kernel's mount list into entries, finds the one belonging to a device, and asks a
 * mount point for its space. FindMountOf works on a list the caller has read before, so it sees
 * the mounts as of that moment, though it looks up source nodes afresh. Device number 0 means
 * "none" in it and its helper.
 */
#include "platform/mount_table.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

#include "platform/block_devices.h"

namespace {
// mountinfo writes space, tab, newline and backslash as three octal digits after a backslash.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. The first digit stops at 3 so the value fits
    // a byte; anything else is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool ParseLine(const std::string& line, MountEntry* e) {
  std::istringstream in(line);
  std::string id, parent, devno, root, point, field;
  if (!(in >> id >> parent >> devno >> root >> point)) return false;
  // A varying number of optional fields stands before the "-", so the type can only be found by
  // searching for it.
  while (in >> field && field != "-") {
  }
  if (field != "-") return false;
  std::string type, source;
  if (!(in >> type)) return false;
  in >> source;
  e->deviceNumber = ParseDeviceNumber(devno);
  e->root = Unescape(root);
  e->mountPoint = Unescape(point);
  e->fsType = type;
  e->source = Unescape(source);
  return true;
}

uint64_t SourceDeviceNumber(const std::string& source) {
  if (source.empty() || source[0] != '/') return 0;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
  // st_rdev is the device the node stands for; st_dev would be the file system holding the node.
  return st.st_rdev;
}
}  // namespace

bool ReadMountTable(std::vector<MountEntry>* out, const std::string& path) {
  if (out == nullptr) return false;
  out->clear();
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    MountEntry e;
    // A line that does not parse is skipped and does not fail the read.
    if (ParseLine(line, &e)) out->push_back(std::move(e));
  }
  return true;
}

// The result points into mounts and is valid only while that vector is unchanged.
const MountEntry* FindMountOf(const std::vector<MountEntry>& mounts, uint64_t deviceNumber) {
  // Without this, 0 would match entries whose source is no block device, such as "tmpfs".
  if (deviceNumber == 0) return nullptr;
  const MountEntry* found = nullptr;
  for (const auto& m : mounts) {
    // btrfs and a few others report an anonymous device number; their source still names it.
    const bool match = m.deviceNumber == deviceNumber || SourceDeviceNumber(m.source) == deviceNumber;
    if (!match) continue;
    if (m.root == "/") return &m;
    // The first partial mount is kept in case no whole one follows.
    if (found == nullptr) found = &m;
  }
  return found;
}

bool QueryVolumeSpace(const std::string& mountPoint, uint64_t* totalBytes, uint64_t* freeBytes) {
  struct statvfs sv {};
  if (mountPoint.empty() || ::statvfs(mountPoint.c_str(), &sv) != 0) return false;
  const uint64_t unit = sv.f_frsize != 0 ? sv.f_frsize : sv.f_bsize;
  if (totalBytes) *totalBytes = static_cast<uint64_t>(sv.f_blocks) * unit;
  // f_bfree includes blocks reserved for root, so an ordinary user may be able to write less.
  if (freeBytes) *freeBytes = static_cast<uint64_t>(sv.f_bfree) * unit;
  return true;
}
