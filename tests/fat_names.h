#pragma once
// How FAT engines list names against the fixtures' ground truth: the long name, or the
// lower-cased short name with "!" in place of its deleted first character.
#include <string>

bool SameName(const std::string& listed, const std::string& truth);
// Path by path component, each compared with SameName.
bool SamePath(const std::string& listed, const std::string& truth);
