#include "platform/root_owned_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/path_parts.h"

namespace {

constexpr int kMaxLinks = 40;  // as the system's own loop limit

bool ClosedToOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// A folder passed on the way: others may add entries to a sticky one, never replace root's.
bool SafeToPass(const struct stat& st) {
  return st.st_uid == 0 && (ClosedToOthers(st) || (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)));
}

std::string Join(const std::vector<std::string>& folders) {
  std::string path;
  for (const std::string& f : folders) path += "/" + f;
  return path.empty() ? "/" : path;
}

}  // namespace

bool OnlyRootCanMakeIn(const struct stat& folder) { return folder.st_uid == 0 && ClosedToOthers(folder); }

bool OnlyRootCanChange(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // Real folders from "/", no link among them; the last `toMake` of them are missing and would
  // be made, each in the one before it. A ".." climbs out of them as it will once they exist.
  std::vector<std::string> reached;
  size_t toMake = 0;
  std::deque<std::string> parts;
  PushPathParts(path, &parts);
  struct stat st {};
  if (::lstat("/", &st) != 0 || !SafeToPass(st)) return false;
  int links = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (toMake > 0) --toMake;
      if (!reached.empty()) reached.pop_back();
      continue;
    }
    std::vector<std::string> next = reached;
    next.push_back(part);
    if (toMake > 0) {  // below a folder that would be made: made too
      ++toMake;
      reached = std::move(next);
      continue;
    }
    if (::lstat(Join(next).c_str(), &st) != 0) {
      // Missing (or below a file, where making it fails): it would be made in the last folder
      // reached, so nobody else may add there.
      struct stat last {};
      if (::lstat(Join(reached).c_str(), &last) != 0 || !OnlyRootCanMakeIn(last)) return false;
      toMake = 1;
      reached = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0 || ++links > kMaxLinks) return false;
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      const ssize_t n = ::readlink(Join(next).c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
      const std::string to(target.data(), static_cast<size_t>(n));
      if (to[0] == '/') reached.clear();
      PushPathParts(to, &parts);
      continue;
    }
    if (!SafeToPass(st)) return false;
    reached = std::move(next);
  }
  if (toMake > 0) return true;  // made, the first in a folder only root can change
  return ::lstat(Join(reached).c_str(), &st) == 0 && OnlyRootCanMakeIn(st);
}
