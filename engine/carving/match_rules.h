#pragma once
// One match rule per format family. Each returns its FileTypeId, or FILE_TYPE_NONE for a null
// buffer, a buffer too short for the bytes it tests, or anything it does not accept. The
// compound-file, office-package and transport-stream rules also read the source through the
// carve context, into buffers of their own.
#include <cstdint>

#include "engine/carving/file_type_table.h"

FileTypeId MatchMpeg(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMp4(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchRealMedia(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchAsf(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchSwf(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchAvi(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchFlv(const uint8_t* buffer, int32_t byteCount);
FileTypeId Match3gp(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMkv(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMpegTs(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMts(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMxf(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMp3(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMidi(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchApe(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchWav(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMov(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMp2(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchMmf(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchGif(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchBmp(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchJpeg(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchPng(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchPsd(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchTiff(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchIco(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchOleDocument(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchOoxml(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchPdf(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchGzip(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchSevenZip(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchZip(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchRar(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchCab(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchPe(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchGho(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchSqlite(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchDbx(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchPst(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchFla(const uint8_t* buffer, int32_t byteCount);
FileTypeId MatchTtf(const uint8_t* buffer, int32_t byteCount);

// Which kind of compound file a header (with the OLE2 signature) starts: doc 0, ppt 5, xls 3,
// else ole 2. Reads the file's own sectors after the header.
FileTypeId ClassifyOleDocument(const uint8_t* header, int32_t byteCount);
// docx 1, xlsx 4, pptx 6 by the part names of the zip entries in the first 20 sectors, else 49.
FileTypeId ClassifyOoxmlPackage(const uint8_t* buffer, int32_t byteCount);
// 1, 6 or 4 for a part name beginning with word, ppt or xl (in that order); else 49.
FileTypeId ClassifyOoxmlPartName(const uint8_t* name, int64_t bytesAvailable);
