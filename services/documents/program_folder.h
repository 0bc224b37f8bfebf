#pragma once
// The program folder (the folder of /proc/self/exe, "/" at the end; empty when it cannot be
// resolved). Stands in until the shared path helpers provide it under the same signature.
#include <string>

std::string GetProgramFolder();
