#pragma once
// The extension lists that decide, everywhere in the program, what kind a found file is: texts
// of "*.ext" patterns joined by "|", looked up by substring (a fragment of a listed extension
// matches too: "jp" is in the picture list through "*.jpg").
#include <string>
#include <string_view>

extern const char PICTURE_MASK[];
extern const char AUDIO_MASK[];
extern const char VIDEO_MASK[];
extern const char DOCUMENT_MASK[];
extern const char ARCHIVE_MASK[];
extern const char PREVIEW_DOCUMENT_MASK[];

// The lower-cased text after the last "." of a name; empty for a name without a "." and for a
// name that ends in ".".
std::string LowerExtension(std::string_view name);

// Whether a lower-case extension belongs to a list (substring of the list text). The empty
// extension belongs to no list.
bool ExtensionInList(std::string_view list, std::string_view lowerExtension);

// LowerExtension then ExtensionInList.
bool NameInList(std::string_view list, std::string_view name);

// The recovery sub-folder of a name: the first of picture, audio, video, document and archive
// that holds its extension ("photo", "audio", "video", "document", "archive"), else "others".
const char* RecoverySubfolderFor(std::string_view name);

// The five type lists joined in the order picture, audio, document, video, archive with one "|"
// between neighbours: the text in which the type query looks for "." + extension.
const std::string& TypeMaskText();
