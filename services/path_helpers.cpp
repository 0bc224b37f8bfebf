/*
 * Splits paths as plain text, without looking at the disk, and finds the program's own folder by
 * reading the link /proc/self/exe and cutting off the file name. That folder is resolved on the
 * first call and kept for the process, a failed (empty) result included.
 */
#include "services/path_helpers.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

std::string WithForwardSlashes(std::string_view path) {
  std::string converted(path);
  std::replace(converted.begin(), converted.end(), '\\', '/');
  return converted;
}

std::string ResolveProgramFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty() || !exe.is_absolute()) return {};
  return GetPathFolder(exe.string());
}

}  // namespace

std::string GetProgramFolder() {
  static const std::string folder = ResolveProgramFolder();
  return folder;
}

std::string GetPathFolder(std::string_view path) {
  std::string converted = WithForwardSlashes(path);
  const size_t slash = converted.rfind('/');
  // The slash itself is kept, so callers can append a file name directly: "C:\data\a.txt" gives
  // "C:/data/".
  if (slash != std::string::npos) converted.resize(slash + 1);
  return converted;
}

std::string GetPathFileName(std::string_view path) {
  std::string converted = WithForwardSlashes(path);
  const size_t slash = converted.rfind('/');
  return slash == std::string::npos ? converted : converted.substr(slash + 1);
}

std::string GetPathExtension(std::string_view path) {
  const size_t dot = path.rfind('.');
  // Only the last dot counts: "a.tar.gz" gives "gz", and "name." gives an empty text.
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}
