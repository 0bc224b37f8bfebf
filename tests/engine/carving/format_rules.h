/*
 * Declares two families of functions that take the same arguments, the first bytes of a candidate
 * file and their count: the Match rules answer with a type id, the length rules with a size in
 * bytes. A length rule that must look past the buffer reads on through the shared carve context,
 * so the context has to be aimed at the candidate's first sector before the call. The length
 * signatures must stay convertible to FileTypeLengthFn, since the tests pass these functions as
 * that type.
 */
#pragma once
// The formats' own match and length rules, for the tests that call one directly. The product
// reaches them only through each format's description (formats/*.cpp).
#include <cstdint>

#include "engine/carving/file_type_table.h"
#include "engine/carving/length_rules.h"
#include "engine/carving/match_rules.h"

FileTypeId MatchApe(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchAsf(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchAvi(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchBmp(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchCab(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchDbx(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchFla(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchFlv(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchGho(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchGif(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchGzip(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchIco(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchJpeg(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMidi(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMkv(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMmf(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMov(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMp2(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMp3(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMp4(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMpeg(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMpegTs(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMts(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMxf(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchOleDocument(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchOoxml(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchPdf(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchPe(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchPng(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchPsd(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchPst(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchRar(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchRealMedia(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchSevenZip(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchSqlite(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchSwf(const uint8_t* buffer, int32_t byteCount);
FileTypeId Match3gp(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchTiff(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchTtf(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchWav(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchZip(const uint8_t* buffer, int32_t byteCount);

// An end found inside the buffer needs no source: a PNG whose end marker starts at byte 100
// measures 108 even with a null disk in the context.
uint64_t GetApeLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetAsfLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetAviLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetBmpLength(const uint8_t* buffer, int32_t byteCount);
// The little-endian size at offset 8 is cut at the end of the source and at 1 GiB. A size of 0
// stays 0 and 3000 gives 3000.
uint64_t GetCabLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetFlaLength(const uint8_t* buffer, int32_t byteCount);
// A trailer counts only when the rest of its sector is zero, because the same two bytes also turn
// up inside image data.
uint64_t GetGifLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetIcoLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetJpegLength(const uint8_t* buffer, int32_t byteCount);
// Adds up the track chunks: a 14-byte header and tracks of 70000 and 1000 bytes, each with 8 bytes
// in front, give 71030.
uint64_t GetMidiLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetMp3Length(const uint8_t* buffer, int32_t byteCount);
uint64_t GetMp4Length(const uint8_t* buffer, int32_t byteCount);
uint64_t GetMpegLength(const uint8_t* buffer, int32_t byteCount);
// Besides returning the length, this records the run's first and last sector in MpegTsCarveList,
// which outlives the call until the carve state is reset. 1000 good packets of 188 bytes give
// 188000, so a run from sector 0 ends in sector 367.
uint64_t GetMpegTsLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetOleSizeFromFat(const uint8_t* buffer, int32_t byteCount);
// The last used FAT entry sets the size: with 512-byte sectors and entries 0 to 5 in use, six
// sectors plus the header sector give 3584.
uint64_t GetOleDocumentLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetOoxmlLength(const uint8_t* buffer, int32_t byteCount);
// An end marker that lies beyond the start of the next file is ignored, so the length stops at
// that file's first sector.
uint64_t GetPdfLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetPngLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetRarLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetRealMediaLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetSevenZipLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetSwfLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetTtfLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetWavLength(const uint8_t* buffer, int32_t byteCount);
uint64_t GetZipLength(const uint8_t* buffer, int32_t byteCount);
