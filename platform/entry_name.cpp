/*
 * Tells whether a name stays inside its folder as one entry.
 */
#include "platform/entry_name.h"

bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}
