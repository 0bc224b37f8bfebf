#pragma once
// The name of one entry of a folder, as the calls that take a folder's descriptor and a name
// need it: never a path that reaches out of that folder.
#include <string>

// Whether `name` names one entry of a folder: not empty, no "/", neither "." nor "..".
bool IsSingleName(const std::string& name);
