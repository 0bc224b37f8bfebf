/*
 * Decides from the first bytes of a sector which file format could start there. The rules are
 * independent functions without shared state: each checks the length, compares fixed bytes and,
 * where a signature is short or common, some header fields too. MatchOleDocument and MatchOoxml
 * only recognise the container and pass on to the classifiers, which read further sectors; the
 * others judge by the buffer alone. Some signatures overlap, such as zip with Office packages and
 * compound files with MatchFla, so for those the outcome depends on which rule is tried first.
 */
#include "engine/carving/match_rules.h"

#include <cstring>

#include "engine/carving/carve_bytes.h"

// Plain signature tests of the buffer. Every rule first makes sure the buffer holds the bytes
// it looks at.

namespace {

// Has to be the first operand in a rule, because the comparisons after it do no checking of their
// own. A negative count fails as well.
bool Has(const uint8_t* buffer, int32_t byteCount, int32_t atLeast) {
  return buffer != nullptr && byteCount >= atLeast;
}

// Compares raw bytes and does not stop at a NUL, so signatures such as "PE\0\0" are compared in
// full.
bool Eq(const uint8_t* p, const char* text, size_t n) { return std::memcmp(p, text, n) == 0; }

// First occurrence of a 4-byte code within the first `limit` bytes.
bool HasCodeWithin(const uint8_t* buffer, int32_t limit, const uint8_t code[4]) {
  // The limit must not exceed the buffer. With 32 the last start tried is 28, and a limit below 4
  // finds nothing.
  for (int32_t i = 0; i + 4 <= limit; ++i)
    if (std::memcmp(buffer + i, code, 4) == 0) return true;
  return false;
}

}  // namespace

// Accepts only files that begin with an ID3v2 tag; bare MPEG audio frames are not recognised here.
FileTypeId MatchMp3(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 10) || !Eq(b, "ID3", 3)) return FILE_TYPE_NONE;
  if (b[3] == 0xFF || b[4] == 0xFF || (b[5] & 0x1F) != 0) return FILE_TYPE_NONE;
  // The tag size has seven bits in each byte, so 00 00 02 01 means 2 * 128 + 1 = 257 and a byte of
  // 0x80 or above cannot belong to it.
  for (int i = 6; i < 10; ++i)
    if (b[i] >= 0x80) return FILE_TYPE_NONE;
  return kFileTypeMp3;
}

// Bytes 4 to 7 hold the RIFF size, which varies and is not tested. The "fmt " chunk must come
// first.
FileTypeId MatchWav(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  return Eq(b, "RIFF", 4) && Eq(b + 8, "WAVE", 4) && Eq(b + 12, "fmt ", 4) ? kFileTypeWav
                                                                           : FILE_TYPE_NONE;
}

// ASF is the container of both WMA and WMV, so audio files are reported as kFileTypeWmv too.
FileTypeId MatchAsf(const uint8_t* b, int32_t n) {
  static const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  if (!Has(b, n, 24)) return FILE_TYPE_NONE;
  return std::memcmp(b, kHeaderGuid, 16) == 0 ? kFileTypeWmv : FILE_TYPE_NONE;
}

FileTypeId MatchMidi(const uint8_t* b, int32_t n) {
  static const uint8_t kSix[4] = {0, 0, 0, 6};
  if (!Has(b, n, 18)) return FILE_TYPE_NONE;
  // A header length of 6 puts the first track chunk at 8 + 6 = 14, which is why 18 bytes are
  // needed.
  return Eq(b, "MThd", 4) && std::memcmp(b + 4, kSix, 4) == 0 && Eq(b + 14, "MTrk", 4)
             ? kFileTypeMid
             : FILE_TYPE_NONE;
}

FileTypeId MatchApe(const uint8_t* b, int32_t n) {
  return Has(b, n, 4) && Eq(b, "MAC ", 4) ? kFileTypeApe : FILE_TYPE_NONE;
}

FileTypeId MatchMp2(const uint8_t* b, int32_t n) {
  return Has(b, n, 4) && b[0] == 0xFF && b[1] == 0xFD && b[2] == 0xE4 && b[3] == 0x00
             ? kFileTypeMp2
             : FILE_TYPE_NONE;
}

FileTypeId MatchMmf(const uint8_t* b, int32_t n) {
  return Has(b, n, 4) && Eq(b, "MMMD", 4) ? kFileTypeMmf : FILE_TYPE_NONE;
}

FileTypeId MatchRar(const uint8_t* b, int32_t n) {
  // The seventh byte must be 0, which leaves out RAR 5 archives, where it is 1.
  return Has(b, n, 7) && Eq(b, "Rar!\x1A\x07\x00", 7) ? kFileTypeRar : FILE_TYPE_NONE;
}

// Office packages start with the same signature and pass here as well, so MatchOoxml must be asked
// before this rule to tell them apart.
FileTypeId MatchZip(const uint8_t* b, int32_t n) {
  return Has(b, n, 48) && Eq(b, "PK\x03\x04", 4) ? kFileTypeZip : FILE_TYPE_NONE;
}

FileTypeId MatchGzip(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16) || b[0] != 0x1F || b[1] != 0x8B || b[2] != 0x08) return FILE_TYPE_NONE;
  // Three signature bytes are few, so the header fields are narrowed as well: of the flags only
  // none or a stored file name (8) is accepted.
  if (b[3] != 0 && b[3] != 8) return FILE_TYPE_NONE;
  // Extra flags: 2 (best compression), 4 (fastest), and 0, which gzip writes at its default
  // level and which most gzip files therefore carry.
  if (b[8] != 0 && b[8] != 2 && b[8] != 4) return FILE_TYPE_NONE;
  // The operating system codes run from 0 to 13, with 255 for unknown.
  if (b[9] > 13 && b[9] != 0xFF) return FILE_TYPE_NONE;
  return kFileTypeGz;
}

FileTypeId MatchSevenZip(const uint8_t* b, int32_t n) {
  return Has(b, n, 5) && b[0] == 0x37 && b[1] == 0x7A && b[2] == 0xBC && b[3] == 0xAF &&
                 b[4] == 0x27
             ? kFileType7z
             : FILE_TYPE_NONE;
}

FileTypeId MatchCab(const uint8_t* b, int32_t n) {
  return Has(b, n, 36) && Eq(b, "MSCF", 4) ? kFileTypeCab : FILE_TYPE_NONE;
}

FileTypeId MatchSqlite(const uint8_t* b, int32_t n) {
  // The text has 15 characters; the sixteenth byte compared is the literal's own terminating NUL,
  // which is part of the file's signature.
  return Has(b, n, 16) && std::memcmp(b, "SQLite format 3", 16) == 0 ? kFileTypeDb
                                                                      : FILE_TYPE_NONE;
}

FileTypeId MatchPst(const uint8_t* b, int32_t n) {
  return Has(b, n, 16) && Eq(b, "!BDN", 4) && Eq(b + 8, "SM", 2) ? kFileTypePst : FILE_TYPE_NONE;
}

FileTypeId MatchDbx(const uint8_t* b, int32_t n) {
  return Has(b, n, 16) && b[0] == 0xCF && b[1] == 0xAD && b[2] == 0x12 && b[3] == 0xFE
             ? kFileTypeDbx
             : FILE_TYPE_NONE;
}

FileTypeId MatchGho(const uint8_t* b, int32_t n) {
  return Has(b, n, 4) && b[0] == 0xFE && b[1] == 0xEF && b[2] == 0 && b[3] == 0 ? kFileTypeGho
                                                                                : FILE_TYPE_NONE;
}

// Eight bytes are enough to enter, because the classifier checks the count again before it reads
// later header fields.
FileTypeId MatchOleDocument(const uint8_t* b, int32_t n) {
  static const uint8_t kOle2[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (!Has(b, n, 8) || std::memcmp(b, kOle2, 8) != 0) return FILE_TYPE_NONE;
  return ClassifyOleDocument(b, n);
}

FileTypeId MatchOoxml(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 31)) return FILE_TYPE_NONE;
  const bool local = Eq(b, "PK\x03\x04", 4);
  const bool contentTypes = n >= 50 && Eq(b + 31, "[Content_Types].xml", 19);
  if (!local && !contentTypes) return FILE_TYPE_NONE;
  // A zip signature does not prove an Office document, so the part names decide, and an ordinary
  // zip gets FILE_TYPE_NONE. The classifier ignores the buffer and reads from the context's
  // current sector, so both must describe the same place.
  return ClassifyOoxmlPackage(b, n);
}

FileTypeId MatchPdf(const uint8_t* b, int32_t n) {
  return Has(b, n, 5) && Eq(b, "%PDF-", 5) ? kFileTypePdf : FILE_TYPE_NONE;
}

FileTypeId MatchPe(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 512) || b[0] != 'M' || b[1] != 'Z') return FILE_TYPE_NONE;
  const uint32_t peOffset = ReadLe32(b + 60);
  // With an offset of at most 488, the characteristics end at 488 + 22 + 2 = 512, the length
  // already assured. The offset is unsigned, so a damaged, huge value is refused before it is
  // used.
  if (peOffset > 488 || !Eq(b + peOffset, "PE\0\0", 4)) return FILE_TYPE_NONE;
  const uint16_t characteristics = ReadLe16(b + peOffset + 22);
  if ((characteristics & 0x0002) == 0) return FILE_TYPE_NONE;
  // The order matters: 0x3002 has both bits and is reported as sys, while 0x2102 has only the
  // second and is a dll.
  if (characteristics & 0x1000) return kFileTypeSys;
  if (characteristics & 0x2000) return kFileTypeDll;
  return kFileTypeExe;
}

// Bytes 4 and 5 are the segment's length and are skipped. A JPEG whose first segment is neither
// JFIF nor Exif is refused.
FileTypeId MatchJpeg(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16) || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return FILE_TYPE_NONE;
  if (b[3] == 0xE0 && Eq(b + 6, "JFIF", 4)) return kFileTypeJpg;
  if (b[3] == 0xE1 && Eq(b + 6, "Exif", 4)) return kFileTypeJpg;
  return FILE_TYPE_NONE;
}

FileTypeId MatchGif(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 8) || !Eq(b, "GIF", 3)) return FILE_TYPE_NONE;
  // GIF87a and GIF89a pass, as does any other pair of digits with a lower-case letter.
  const bool digits = b[3] >= '0' && b[3] <= '9' && b[4] >= '0' && b[4] <= '9';
  return digits && b[5] >= 'a' && b[5] <= 'z' ? kFileTypeGif : FILE_TYPE_NONE;
}

FileTypeId MatchPng(const uint8_t* b, int32_t n) {
  return Has(b, n, 8) && Eq(b, "\x89PNG\r\n\x1A\n", 8) ? kFileTypePng : FILE_TYPE_NONE;
}

FileTypeId MatchBmp(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 40)) return FILE_TYPE_NONE;
  if (!Eq(b, "BM", 2) && !Eq(b, "BA", 2)) return FILE_TYPE_NONE;
  // Two letters turn up easily by chance, so the reserved fields must be zero and the header
  // length known.
  if (ReadLe16(b + 6) != 0 || ReadLe16(b + 8) != 0) return FILE_TYPE_NONE;
  // The info header of every bitmap version: core (12), classic (40), the two Adobe variants
  // (52, 56), OS/2 2 (64), V4 (108) and V5 (124), which current encoders write.
  switch (ReadLe32(b + 14)) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124: return kFileTypeBmp;
    default: return FILE_TYPE_NONE;
  }
}

FileTypeId MatchTiff(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 4)) return FILE_TYPE_NONE;
  // The number 42 ('*') in either byte order, big-endian after MM and little-endian after II.
  return Eq(b, "MM\0*", 4) || Eq(b, "II*\0", 4) ? kFileTypeTif : FILE_TYPE_NONE;
}

FileTypeId MatchPsd(const uint8_t* b, int32_t n) {
  return Has(b, n, 40) && Eq(b, "8BPS", 4) ? kFileTypePsd : FILE_TYPE_NONE;
}

FileTypeId MatchAvi(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  return Eq(b, "RIFF", 4) && Eq(b + 8, "AVI ", 4) && Eq(b + 12, "LIST", 4) ? kFileTypeAvi
                                                                           : FILE_TYPE_NONE;
}

FileTypeId MatchRealMedia(const uint8_t* b, int32_t n) {
  return Has(b, n, 4) && Eq(b, ".RMF", 4) ? kFileTypeRmvb : FILE_TYPE_NONE;
}

// The first four bytes are the box size and are not tested. Three letters of the brand suffice, so
// 3gp4 and 3gp5 both pass.
FileTypeId Match3gp(const uint8_t* b, int32_t n) {
  return Has(b, n, 32) && Eq(b + 4, "ftyp", 4) && Eq(b + 8, "3gp", 3) ? kFileType3gp
                                                                      : FILE_TYPE_NONE;
}

FileTypeId MatchMp4(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 32) || !Eq(b + 4, "ftyp", 4)) return FILE_TYPE_NONE;
  // "iso" covers isom, iso2 and their like; other brands are refused.
  return Eq(b + 8, "iso", 3) || Eq(b + 8, "mp42", 4) ? kFileTypeMp4 : FILE_TYPE_NONE;
}

FileTypeId MatchMov(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  if (Eq(b, "moov", 4)) return kFileTypeMov;
  return Eq(b + 4, "ftyp", 4) && Eq(b + 8, "qt  ", 4) ? kFileTypeMov : FILE_TYPE_NONE;
}

FileTypeId MatchFlv(const uint8_t* b, int32_t n) {
  static const uint8_t kHeaderSize[4] = {0, 0, 0, 9};
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  // Byte 4 tells which of audio and video are present, so it is left out of the comparison.
  return Eq(b, "FLV\x01", 4) && std::memcmp(b + 5, kHeaderSize, 4) == 0 ? kFileTypeFlv
                                                                         : FILE_TYPE_NONE;
}

FileTypeId MatchSwf(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 8)) return FILE_TYPE_NONE;
  // The fourth byte is the version. Compressed movies ("CWS") begin with version 6, and "FWS" is
  // accepted only below it.
  if (Eq(b, "CWS", 3) && b[3] >= 6 && b[3] <= 15) return kFileTypeSwf;
  if (Eq(b, "FWS", 3) && b[3] < 6) return kFileTypeSwf;
  return FILE_TYPE_NONE;
}

FileTypeId MatchMpeg(const uint8_t* b, int32_t n) {
  static const uint8_t kPack[4] = {0, 0, 1, 0xBA}, kSystem[4] = {0, 0, 1, 0xBB};
  static const uint8_t kSequence[4] = {0, 0, 1, 0xB3}, kGop[4] = {0, 0, 1, 0xB8};
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  // Only 16 bytes are assured, so the window shrinks with the buffer. The second code is searched
  // for because its place varies: a pack header takes 12 bytes in MPEG-1 and at least 14 in
  // MPEG-2.
  const int32_t window = n < 32 ? n : 32;
  if (std::memcmp(b, kPack, 4) == 0 && HasCodeWithin(b, window, kSystem)) return kFileTypeMpeg;
  if (std::memcmp(b, kSequence, 4) == 0 && HasCodeWithin(b, window, kGop)) return kFileTypeMpeg;
  return FILE_TYPE_NONE;
}

FileTypeId MatchMkv(const uint8_t* b, int32_t n) {
  // These bytes open any EBML file, so WebM is reported as kFileTypeMkv too.
  return Has(b, n, 16) && b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3
             ? kFileTypeMkv
             : FILE_TYPE_NONE;
}

FileTypeId MatchFla(const uint8_t* b, int32_t n) {
  // Compares only half of the signature MatchOleDocument uses, so from 16 bytes on it accepts
  // whatever passes that test.
  return Has(b, n, 16) && b[0] == 0xD0 && b[1] == 0xCF && b[2] == 0x11 && b[3] == 0xE0
             ? kFileTypeFla
             : FILE_TYPE_NONE;
}

FileTypeId MatchTtf(const uint8_t* b, int32_t n) {
  static const uint8_t kVersion[4] = {0, 1, 0, 0};
  if (!Has(b, n, 16) || std::memcmp(b, kVersion, 4) != 0) return FILE_TYPE_NONE;
  const uint32_t count = ReadBe16(b + 4);
  if (count == 0 || ReadBe16(b + 6) == 0 || ReadBe16(b + 8) == 0 || ReadBe16(b + 10) == 0)
    return FILE_TYPE_NONE;
  // The first table's data must follow the directory and start with the same version bytes. For 17
  // tables that is at 12 + 16 * 17 = 284; a 512-byte buffer can hold at most 31 tables and those
  // four bytes.
  const uint64_t afterDirectory = 12 + 16ull * count;
  if (afterDirectory + 4 > static_cast<uint64_t>(n)) return FILE_TYPE_NONE;
  return std::memcmp(b + afterDirectory, kVersion, 4) == 0 ? kFileTypeTtf : FILE_TYPE_NONE;
}

FileTypeId MatchIco(const uint8_t* b, int32_t n) {
  static const uint8_t kIcon[4] = {0, 0, 1, 0};
  if (!Has(b, n, 16) || std::memcmp(b, kIcon, 4) != 0) return FILE_TYPE_NONE;
  const uint32_t count = ReadLe16(b + 4);
  const uint64_t directoryEnd = 6 + 16ull * count;
  if (count == 0 || directoryEnd > static_cast<uint64_t>(n)) return FILE_TYPE_NONE;
  // Images must lie end to end in directory order. With two entries the first starts at 6 + 32 =
  // 38, and if it has 744 bytes the second must start at 782. Only the directory itself has to be
  // in the buffer.
  uint64_t expected = directoryEnd;  // 64-bit: the sizes of 65535 entries cannot wrap it
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = b + 6 + 16 * i;
    if (entry[3] != 0 || ReadLe32(entry + 12) != expected) return FILE_TYPE_NONE;
    expected += ReadLe32(entry + 8);
  }
  return kFileTypeIco;
}

FileTypeId MatchMxf(const uint8_t* b, int32_t n) {
  static const uint8_t kKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                   0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
  // All 16 bytes must match at offset 0, so a file with other data before this key is refused.
  return Has(b, n, 16) && std::memcmp(b, kKey, 16) == 0 ? kFileTypeMxf : FILE_TYPE_NONE;
}
