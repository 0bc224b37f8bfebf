#pragma once
// How long a carved file is. Each rule gets the first sector (as the match rule saw it) and
// answers the byte length of the file at the context's startSector: from a header field, or by
// reading on 64 KiB at a time until the format's end structure, the next file start, a failed
// read, a stop from the progress callback, the end of the carved area or the format's cap.
#include <cstdint>

#include "engine/carving/file_type_table.h"

// Header fields.
uint64_t GetBmpLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetAviLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetWavLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetSwfLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetAsfLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetCabLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetTtfLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetIcoLength(const uint8_t* buffer, int32_t byteCount);

// Until the next file.
uint64_t GetLengthUntilNextFile128M(const uint8_t* buffer, int32_t byteCount);
uint64_t GetLengthUntilNextFile256M(const uint8_t* buffer, int32_t byteCount);
uint64_t GetFlaLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetLengthUntilNextFile2G(const uint8_t* buffer, int32_t byteCount);
uint64_t GetLengthUntilNextFile4G(const uint8_t* buffer, int32_t byteCount);
uint64_t GetLengthUntilNextFile6G(const uint8_t* buffer, int32_t byteCount);
uint64_t GetLengthUntilNextFile64G(const uint8_t* buffer, int32_t byteCount);

// End markers searched forward.
uint64_t GetGifLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetPngLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetRarLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetMpegLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetRealMediaLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetMp4Length(const uint8_t* buffer, int32_t byteCount);
uint64_t GetApeLength(const uint8_t* buffer, int32_t byteCount);

// End markers searched backward.
uint64_t GetPdfLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetZipLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetOoxmlLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetSevenZipLength(const uint8_t* buffer, int32_t byteCount);

// End markers recorded while reading on to the next file.
uint64_t GetJpegLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetMp3Length(const uint8_t* buffer, int32_t byteCount);

// Structures.
uint64_t GetOleDocumentLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetMpegTsLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetMidiLength(const uint8_t* buffer, int32_t byteCount);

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
