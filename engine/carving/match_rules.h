#pragma once
// One match rule per format family. Each returns its FileTypeId, or FILE_TYPE_NONE for a null
// buffer, a buffer too short for the bytes it tests, or anything it does not accept. The
// compound-file, office-package and transport-stream rules also read the source through the
// carve context, into buffers of their own.
#include <cstdint>

#include "engine/carving/file_type_table.h"

// Each format's rule, declared by its line in the format list.
#define CARVE_FORMAT(format, match, length) FileTypeId match(const uint8_t* buffer, int32_t byteCount);
#define CARVE_FORMAT_UNCARVED(format, match) FileTypeId match(const uint8_t* buffer, int32_t byteCount);
#include "engine/carving/formats/format_list.h"
#undef CARVE_FORMAT
#undef CARVE_FORMAT_UNCARVED

// Which kind of compound file a header (with the OLE2 signature) starts: doc 0, ppt 5, xls 3,
// else ole 2. Reads the file's own sectors after the header.
FileTypeId ClassifyOleDocument(const uint8_t* header, int32_t byteCount);
// docx 1, xlsx 4, pptx 6 by the part names of the zip entries in the first 20 sectors, else 49.
FileTypeId ClassifyOoxmlPackage(const uint8_t* buffer, int32_t byteCount);
// 1, 6 or 4 for a part name beginning with word, ppt or xl (in that order); else 49.
FileTypeId ClassifyOoxmlPartName(const uint8_t* name, int64_t bytesAvailable);
