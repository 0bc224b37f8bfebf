#pragma once
// A path cut into the names a walk takes one at a time.
#include <deque>
#include <string>

// Puts the non-empty parts of `path` (split at '/') before those still in `parts`, in order:
// a link's target is walked in the link's place.
void PushPathParts(const std::string& path, std::deque<std::string>* parts);

// The folder that holds `path`: "/" for "/a" (and "/"), "." for a name without a slash.
std::string ParentOfPath(const std::string& path);
