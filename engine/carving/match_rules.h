#pragma once
// The classifications the compound-file and office-package rules share with their tests. Each
// format's own match rule (FileTypeMatchFn) is named only in its description under formats/: it
// returns its FileTypeId, or FILE_TYPE_NONE for a null buffer, a buffer too short for the bytes
// it tests, or anything it does not accept.
#include <cstdint>

#include "engine/carving/file_type_table.h"
#include "engine/core/sector_reader.h"

// Which kind of compound file a header (with the OLE2 signature) starts: doc 0, ppt 5, xls 3,
// else ole 2. Reads the file's own sectors after the header.
FileTypeId ClassifyOleDocument(const uint8_t* header, int32_t byteCount);
// docx 1, xlsx 4, pptx 6 by the part names of the zip entries in the 20 sectors of the source
// from firstSector on, else 49.
FileTypeId ClassifyOoxmlPackage(DiskHandle* disk, int32_t sectorSize, uint64_t firstSector);
// 1, 6 or 4 for a part name beginning with word, ppt or xl (in that order); else 49.
FileTypeId ClassifyOoxmlPartName(const uint8_t* name, int64_t bytesAvailable);
