/*
 * Cuts paths at their slashes for a walk to take name by name, by text alone, without touching the
 * file system.
 */
#include "platform/path_parts.h"

#include <vector>

void PushPathParts(const std::string& path, std::deque<std::string>* parts) {
  std::vector<std::string> split;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    // Empty parts are skipped: "/a//b/" gives "a" and "b".
    if (slash > start) split.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  parts->insert(parts->begin(), split.begin(), split.end());
}

std::string ParentOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
