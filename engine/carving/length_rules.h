#pragma once
// How long a carved file is. Each format's length rule (FileTypeLengthFn), named only in its
// description under formats/ unless it is one of the shared ones below, gets the first sector (as the match rule saw it) and
// answers the byte length of the file at the context's startSector: from a header field, or by
// reading on 64 KiB at a time until the format's end structure, the next file start, a failed
// read, a stop from the progress callback, the end of the carved area or the format's cap.
#include <cstdint>

#include "engine/carving/file_type_table.h"

// The shared rules, until the next file with their caps.
uint64_t GetLengthUntilNextFile128M(const uint8_t* buffer, int32_t byteCount);
uint64_t GetLengthUntilNextFile256M(const uint8_t* buffer, int32_t byteCount);
uint64_t GetLengthUntilNextFile2G(const uint8_t* buffer, int32_t byteCount);
uint64_t GetLengthUntilNextFile4G(const uint8_t* buffer, int32_t byteCount);
uint64_t GetLengthUntilNextFile6G(const uint8_t* buffer, int32_t byteCount);
uint64_t GetLengthUntilNextFile64G(const uint8_t* buffer, int32_t byteCount);

// Size of a compound file from the header and its last FAT sector; 0 when it cannot be told.
uint64_t GetOleSizeFromFat(const uint8_t* header, int32_t byteCount);

// End-marker searches that accept a marker only when the rest of its sector is zero. The
// offset of the marker in the buffer, or -1.
int64_t FindJpegEnd(const uint8_t* buffer, uint32_t length, int32_t sectorSize);

// The stop test of every read-on: true when a whole sector of the buffer starts a new file or
// is file-system metadata; *length then grows by the bytes of the sectors before it. The
// context's currentSector advances by one for every sector looked at. The skipping variant does
// not stop at a sector whose first answering row is MPEG (the stream repeats pack headers).
bool FindNextFileStart(const uint8_t* buffer, int32_t byteCount, uint64_t* length);
bool FindNextFileStartSkippingMpeg(const uint8_t* buffer, int32_t byteCount, uint64_t* length);
