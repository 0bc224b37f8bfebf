/*
 * Compares listed names with true ones, exactly first and then by the "!" form; paths match only
 * if both have equally many components.
 */
#include "fat_names.h"

#include <sstream>

namespace {
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
}  // namespace

bool SameName(const std::string& listed, const std::string& truth) {
  if (listed == truth) return true;
  // Only the truth is lower-cased: "!ile.txt" matches "FILE.TXT", but "!ILE.TXT" does not.
  return !listed.empty() && listed[0] == '!' && listed.size() == truth.size() &&
         Lower(truth).compare(1, std::string::npos, listed, 1) == 0;
}

bool SamePath(const std::string& listed, const std::string& truth) {
  std::istringstream a(listed), b(truth);
  std::string x, y;
  while (true) {
    const bool more = static_cast<bool>(std::getline(a, x, '/'));
    if (more != static_cast<bool>(std::getline(b, y, '/'))) return false;
    if (!more) return true;
    if (!SameName(x, y)) return false;
  }
}
