#pragma once
// Names read from a disk turned into names that can only ever create an entry inside the
// chosen folder, and the "name(n).ext" names for files that meet in one folder (made unique
// where the files are created: output_file.h).
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kMaxFileNameBytes = 255;

// The length of the character at text[i] when it is invisible or changes how its neighbours
// show, else 0: a control (C0, DEL, C1: U+0085 breaks a line), a format character (the
// bidirectional controls reorder what follows them: "evil<RLO>txt.exe" shows as
// "evilexe.txt"; zero-width characters, the soft hyphen, tags and the like vanish, so two
// names that differ only by them look the same), or a line or paragraph separator.
size_t HiddenCharacterLength(std::string_view text, size_t i);

// Never a path: '/' and '\', hidden characters (above) and bytes that are no UTF-8 become '_',
// "." and ".." and the empty name become "_" (and "__"), and a name longer than 255 bytes is cut
// at a character boundary keeping its extension.
std::string MakeSafeFileName(std::string_view name);

// For file systems that refuse more than Linux does: only ASCII letters, digits and " -_.()+,=@"
// survive; everything else (other punctuation, non-ASCII characters) becomes '_'.
std::string MakePortableFileName(std::string_view name);

// The name with "(n)" in front of its extension (n >= 1), shortened if needed to stay within
// 255 bytes.
std::string NumberedFileName(std::string_view name, uint32_t n);

// The path without the '/'s at its end; "/" (and "") stay as they are.
std::string WithoutTrailingSlashes(std::string path);

// folder + "/" + name, without doubling a trailing separator.
std::string JoinPath(const std::string& folder, std::string_view name);

// The folder the path's last name lies in: "." for a bare name, "/" for a name at the top.
std::string FolderOfPath(const std::string& path);
