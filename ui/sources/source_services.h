#pragma once
// The services that the source list's texts use, each behind one function so that the list
// does not depend on how the services spell them.
#include <cstdint>
#include <string>
#include <string_view>

// The text of a key of the language section "Messages"; "" when the language lacks it.
std::string MessageText(std::string_view key);
// A byte count as the program shows sizes ("1.50 GB", "512 Bytes").
std::string SizeText(uint64_t bytes);
// The file name of a path (after its last "/" or "\").
std::string FileNameOf(std::string_view path);
