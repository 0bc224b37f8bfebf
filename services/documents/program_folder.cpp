/*
 * Resolves the folder once and keeps it; a link text that fills the whole buffer may be cut short,
 * so it counts as unresolved.
 */
#include "services/documents/program_folder.h"

#include <unistd.h>

#include <climits>

std::string GetProgramFolder() {
  static const std::string folder = [] {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/') + 1);
  }();
  return folder;
}
