#pragma once
// Names read from a disk turned into names that can only ever create an entry inside the
// chosen folder, and unique names in the "name(n).ext" style for files that meet in one folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/output_file.h"

constexpr size_t kMaxFileNameBytes = 255;

// The length of the bidirectional control at text[i] (U+061C, U+200E-200F, U+202A-202E,
// U+2066-2069, which reorder what follows them on screen: "evil<RLO>txt.exe" shows as
// "evilexe.txt"), or of a line or paragraph separator (U+2028-2029, which break a row); or 0.
size_t BidiControlLength(std::string_view text, size_t i);

// Never a path: '/' and '\' become '_', control characters (bidirectional ones too) and bytes
// that are no UTF-8 become '_', "." and ".." and the empty name become "_" (and "__"), and a name longer than 255 bytes
// is cut at a character boundary keeping its extension.
std::string MakeSafeFileName(std::string_view name);

// For file systems that refuse more than Linux does: only ASCII letters, digits and " -_.()+,=@"
// survive; everything else (other punctuation, non-ASCII characters) becomes '_'.
std::string MakePortableFileName(std::string_view name);

// The name with "(n)" in front of its extension (n >= 1), shortened if needed to stay within
// 255 bytes.
std::string NumberedFileName(std::string_view name, uint32_t n);

// Creates a new file (never opening an existing one) named after `name` in `folder`: the safe
// name, or its "(n)" variants while those exist; when the file system refuses the name itself
// the portable name is tried the same way. *createdPath gets the path of the new file.
int32_t CreateUniqueFile(const std::string& folder, std::string_view name, OutputFile* file,
                         std::string* createdPath);

// The same for a new folder.
int32_t CreateUniqueFolder(const std::string& folder, std::string_view name,
                           std::string* createdPath);

// folder + "/" + name, without doubling a trailing separator.
std::string JoinPath(const std::string& folder, std::string_view name);
