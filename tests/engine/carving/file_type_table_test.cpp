#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carve_test_support.h"
#include "format_rules.h"
#include "engine/structures/byte_order.h"
#include "engine/structures/fat_structures.h"
#include "engine/carving/carve_context.h"
#include "engine/carving/file_type_table.h"
#include "engine/carving/formats/format_support.h"
#include "engine/carving/match_rules.h"

namespace {

using ByteVec = std::vector<uint8_t>;

// One row's smallest accepted header, a one-byte near miss, and what the source must hold
// after it for the rules that read on (sector 0 of the image is the header sector).
struct RowCase {
  int32_t row = -1;
  ByteVec header;
  FileTypeId expected = FILE_TYPE_NONE;
  size_t missAt = 0;
  uint8_t missValue = 0;
  ByteVec image;  // whole image; empty: the header alone padded to a sector
};

ByteVec Pad(ByteVec v, size_t n) {
  v.resize(n, 0);
  return v;
}

ByteVec Str(const char* s) { return Bytes(s, std::strlen(s)); }

ByteVec OleHeader(size_t n) {
  ByteVec h = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  h = Pad(h, 512);
  WriteLe16(&h[30], 9);
  WriteLe32(&h[48], 0);  // directory in compound sector 0
  h.resize(n);
  return h;
}

ByteVec OleImage(FileTypeId kind) {
  ByteVec image = OleHeader(512);
  image.resize(1024, 0);
  uint8_t* s = &image[512];
  if (kind == kFileTypeDoc) WriteLe16(s, 0xA5EC);
  if (kind == kFileTypeXls) {
    WriteLe16(s, 0x0809);
    WriteLe16(s + 2, 0x0010);
    WriteLe16(s + 4, 0x0600);
  }
  if (kind == kFileTypePpt) {  // root entry class id {64818D10-4F9B-11CF-86EA-00AA00B929E8}
    const uint8_t clsid[16] = {0x10, 0x8D, 0x81, 0x64, 0x9B, 0x4F, 0xCF, 0x11,
                               0x86, 0xEA, 0x00, 0xAA, 0x00, 0xB9, 0x29, 0xE8};
    const char16_t root[] = u"Root Entry";
    for (size_t i = 0; i < 10; ++i) WriteLe16(s + 2 * i, root[i]);
    std::memcpy(s + 80, clsid, 16);
  }
  return image;
}

ByteVec ZipImage(const char* partName) {
  ByteVec image = Str("PK\x03\x04");
  image = Pad(image, 30);
  ByteVec name = Str(partName);
  WriteLe16(&image[26], static_cast<uint16_t>(name.size()));
  image.insert(image.end(), name.begin(), name.end());
  return Pad(image, 4096 + 512);
}

ByteVec TsImage() {
  ByteVec image(8192, 0xAA);
  for (size_t at = 0; at + 188 <= image.size(); at += 188) {
    image[at] = 0x47;
    image[at + 1] = 0x40;
    image[at + 2] = 0x00;
    image[at + 3] = 0x10;
  }
  return image;
}

ByteVec PeHeader(uint16_t characteristics) {
  ByteVec h = Pad(Str("MZ"), 512);
  WriteLe32(&h[60], 64);
  std::memcpy(&h[64], "PE\0\0", 4);
  WriteLe16(&h[64 + 22], characteristics);
  return h;
}

RowCase CaseFor(int32_t row) {
  RowCase c;
  c.row = row;
  const FileTypeEntry& e = FileTypeTable[row];
  c.expected = e.typeId;
  const FileTypeMatchFn m = e.match;
  if (m == MatchMpeg) {
    c.header = {0, 0, 1, 0xBA, 0, 0, 1, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0};
    c.missAt = 7, c.missValue = 0xBC;
  } else if (m == MatchMp4) {
    c.header = Pad(Bytes("\0\0\0\x20" "ftypisom", 12), 32);
    c.missAt = 10, c.missValue = 'x';
  } else if (m == MatchRealMedia) {
    c.header = Str(".RMF"), c.missAt = 3, c.missValue = 'G';
  } else if (m == MatchAsf) {
    c.header = Pad({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                    0x00, 0x62, 0xCE, 0x6C},
                   24);
    c.missAt = 15, c.missValue = 0x6D;
  } else if (m == MatchSwf) {
    c.header = Pad(Str("FWS\x05"), 8), c.missAt = 3, c.missValue = 6;
  } else if (m == MatchAvi) {
    c.header = Pad(Str("RIFF\x10"), 16), c.missAt = 12, c.missValue = 'J';
    std::memcpy(&c.header[8], "AVI LIST", 8);
  } else if (m == MatchFlv) {
    c.header = Pad({'F', 'L', 'V', 1, 5, 0, 0, 0, 9}, 16), c.missAt = 8, c.missValue = 8;
  } else if (m == Match3gp) {
    c.header = Pad(Str("\x01\x01\x01\x01" "ftyp3gp4"), 32), c.missAt = 9, c.missValue = 'h';
  } else if (m == MatchMkv) {
    c.header = Pad({0x1A, 0x45, 0xDF, 0xA3}, 16), c.missAt = 3, c.missValue = 0xA4;
  } else if (m == MatchMpegTs) {
    c.image = TsImage();
    c.header = ByteVec(c.image.begin(), c.image.begin() + 188);
    c.missAt = 1, c.missValue = 0;
    c.header[2] = 0, c.header[3] = 0;  // with byte 1 zeroed, bytes 1-3 are all zero
  } else if (m == MatchMts) {
    c.header = {0, 0, 0, 0, 0x47, 0x40, 0, 0x10, 0, 0, 0xB0, 0x11, 0, 0, 0xC1, 0};
    c.missAt = 14, c.missValue = 0xC2;
  } else if (m == MatchMxf) {
    c.header = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
    c.missAt = 15, c.missValue = 1;
  } else if (m == MatchMp3) {
    c.header = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x10, 0x7F}, c.missAt = 9, c.missValue = 0x80;
  } else if (m == MatchMidi) {
    c.header = Pad(Str("MThd"), 18);
    c.header[7] = 6;
    std::memcpy(&c.header[14], "MTrk", 4);
    c.missAt = 7, c.missValue = 7;
  } else if (m == MatchApe) {
    c.header = Str("MAC "), c.missAt = 3, c.missValue = '_';
  } else if (m == MatchWav) {
    c.header = Pad(Str("RIFF"), 16);
    std::memcpy(&c.header[8], "WAVEfmt ", 8);
    c.missAt = 15, c.missValue = 'X';
  } else if (m == MatchMov) {
    c.header = Pad(Str("\x01\x01\x01\x01" "ftypqt  "), 16), c.missAt = 9, c.missValue = 'T';
  } else if (m == MatchMp2) {
    c.header = {0xFF, 0xFD, 0xE4, 0x00}, c.missAt = 3, c.missValue = 1;
  } else if (m == MatchMmf) {
    c.header = Str("MMMD"), c.missAt = 0, c.missValue = 'N';
  } else if (m == MatchGif) {
    c.header = Pad(Str("GIF89a"), 8), c.missAt = 5, c.missValue = 'A';
  } else if (m == MatchBmp) {
    c.header = Pad(Str("BM"), 40);
    c.header[14] = 40;
    c.missAt = 6, c.missValue = 1;
  } else if (m == MatchJpeg) {
    c.header = Pad({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, 16);
    c.missAt = 3, c.missValue = 0xE1;  // an Exif marker needs "Exif"
  } else if (m == MatchPng) {
    c.header = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, c.missAt = 7, c.missValue = 0;
  } else if (m == MatchPsd) {
    c.header = Pad(Str("8BPS"), 40), c.missAt = 3, c.missValue = 'T';
  } else if (m == MatchTiff) {
    c.header = {'I', 'I', '*', 0}, c.missAt = 2, c.missValue = '+';
  } else if (m == MatchIco) {
    c.header = Pad({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0}, 22);
    WriteLe32(&c.header[14], 1000);
    WriteLe32(&c.header[18], 22);
    c.missAt = 18, c.missValue = 23;
  } else if (m == MatchOleDocument) {
    c.image = OleImage(c.expected);
    c.header = OleHeader(c.expected == kFileTypePpt ? 52 : 8);
    c.missAt = 7, c.missValue = 0xE2;
  } else if (m == MatchOoxml) {
    const char* part = c.expected == kFileTypeXlsx   ? "xl/workbook.xml"
                       : c.expected == kFileTypePptx ? "ppt/presentation.xml"
                                                     : "word/document.xml";
    if (c.expected == kFileTypeMso07) c.expected = kFileTypeDocx;  // nothing answers mso07
    c.image = ZipImage(part);
    c.header = ByteVec(c.image.begin(), c.image.begin() + 31);
    c.missAt = 3, c.missValue = 5;
  } else if (m == MatchPdf) {
    c.header = Str("%PDF-"), c.missAt = 4, c.missValue = '_';
  } else if (m == MatchGzip) {
    c.header = Pad({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 2, 3}, 16), c.missAt = 9, c.missValue = 14;
  } else if (m == MatchSevenZip) {
    c.header = {0x37, 0x7A, 0xBC, 0xAF, 0x27}, c.missAt = 4, c.missValue = 0x28;
  } else if (m == MatchZip) {
    c.header = Pad(Str("PK\x03\x04"), 48), c.missAt = 2, c.missValue = 1;
  } else if (m == MatchRar) {
    c.header = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}, c.missAt = 6, c.missValue = 1;
  } else if (m == MatchCab) {
    c.header = Pad(Str("MSCF"), 36), c.missAt = 3, c.missValue = 'G';
  } else if (m == MatchPe) {
    const uint16_t flags = c.expected == kFileTypeSys   ? 0x3002  // system wins over DLL
                           : c.expected == kFileTypeDll ? 0x2002
                                                        : 0x0002;
    c.header = PeHeader(flags);
    c.missAt = 64 + 22, c.missValue = static_cast<uint8_t>(flags & 0xFD);
  } else if (m == MatchGho) {
    c.header = {0xFE, 0xEF, 0, 0}, c.missAt = 3, c.missValue = 1;
  } else if (m == MatchSqlite) {
    c.header = Bytes("SQLite format 3\0", 16), c.missAt = 15, c.missValue = ' ';
  } else if (m == MatchDbx) {
    c.header = Pad({0xCF, 0xAD, 0x12, 0xFE}, 16), c.missAt = 3, c.missValue = 0xFF;
  } else if (m == MatchPst) {
    c.header = Pad(Str("!BDN\0\0\0\0SM"), 16);
    std::memcpy(&c.header[8], "SM", 2);
    c.missAt = 9, c.missValue = 'N';
  } else if (m == MatchFla) {
    c.header = Pad({0xD0, 0xCF, 0x11, 0xE0}, 16), c.missAt = 3, c.missValue = 0xE1;
  } else if (m == MatchTtf) {
    c.header = Pad({0, 1, 0, 0, 0, 1, 0, 16, 0, 1, 0, 1}, 32);
    c.header[28 + 1] = 1;  // 00 01 00 00 right after the one table record
    c.missAt = 29, c.missValue = 2;
  }
  return c;
}

// Runs a rule on an exact-size heap copy, so that a read past the end is an error under
// AddressSanitizer.
FileTypeId RunExact(FileTypeMatchFn rule, const ByteVec& bytes, size_t n) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[n == 0 ? 1 : n]);
  std::memcpy(exact.get(), bytes.data(), n);
  return rule(exact.get(), static_cast<int32_t>(n));
}

// The format that registered a row.
const CarveFormat* FormatOfRow(int32_t row) {
  int32_t first = 0;
  for (const CarveFormat* format : RegisteredCarveFormats()) {
    first += static_cast<int32_t>(format->rows.size());
    if (row < first) return format;
  }
  return nullptr;
}

// A row without a case of its own above (a format added later) takes its format's sample:
// the shortest start of it that the rule accepts, run at every shorter length too (so that a
// rule reading past its byte count shows under AddressSanitizer), and the first byte whose
// change makes the rule refuse it. A rule that accepts no start of its sample, or that no
// single byte can turn away, leaves the case empty and fails.
RowCase CaseOrSample(int32_t row) {
  RowCase c = CaseFor(row);
  if (!c.header.empty()) return c;
  const CarveFormat* format = FormatOfRow(row);
  if (format == nullptr || format->sample == nullptr) return c;
  const ByteVec sample = format->sample();
  CarveImage image(Pad(sample, std::max<size_t>(sample.size(), 512)));
  if (!image.opened()) return c;
  image.Aim(0);
  const FileTypeMatchFn rule = FileTypeTable[row].match;
  const size_t most = std::min<size_t>(sample.size(), 512);
  size_t smallest = 0;
  for (size_t n = 1; n <= most && smallest == 0; ++n)
    if (RunExact(rule, sample, n) == c.expected) smallest = n;
  if (smallest == 0) {
    ResetCarveState();
    return c;
  }
  const ByteVec header(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(smallest));
  for (size_t at = 0; at < header.size(); ++at) {
    ByteVec miss = header;
    miss[at] = static_cast<uint8_t>(miss[at] ^ 0xFF);
    if (RunExact(rule, miss, miss.size()) == c.expected) continue;
    c.header = header;
    c.missAt = at;
    c.missValue = miss[at];
    c.image = Pad(sample, std::max<size_t>(sample.size(), 512));
    break;
  }
  ResetCarveState();
  return c;
}

class RowTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { ResetCarveState(); }
  void TearDown() override { ResetCarveState(); }
};

TEST_P(RowTest, SmallestHeaderMatchesNearMissAndShortBufferDoNot) {
  const RowCase c = CaseOrSample(GetParam());
  ASSERT_FALSE(c.header.empty()) << "no case for row " << c.row;
  CarveImage image(c.image.empty() ? Pad(c.header, 512) : Pad(c.image, std::max<size_t>(c.image.size(), 512)));
  ASSERT_TRUE(image.opened());
  image.Aim(0);
  const FileTypeMatchFn rule = FileTypeTable[c.row].match;

  EXPECT_EQ(RunExact(rule, c.header, c.header.size()), c.expected);
  ByteVec miss = c.header;
  ASSERT_NE(miss[c.missAt], c.missValue);
  miss[c.missAt] = c.missValue;
  EXPECT_NE(RunExact(rule, miss, miss.size()), c.expected);
  EXPECT_NE(RunExact(rule, c.header, c.header.size() - 1), c.expected);
  EXPECT_EQ(rule(nullptr, 512), FILE_TYPE_NONE);
}

INSTANTIATE_TEST_SUITE_P(AllRows, RowTest, ::testing::Range(0, kFileTypeRowCount),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::to_string(info.param) + "_" +
                                  FileTypeTable[info.param].extension;
                         });

TEST(FileTypeTable, HasItsRowsIdsAndEndRow) {
  EXPECT_EQ(FileTypeTable[kFileTypeRowCount].extension, nullptr);
  EXPECT_EQ(FileTypeTable[kFileTypeRowCount].typeId, FILE_TYPE_NONE);
  EXPECT_EQ(FileTypeTable[kFileTypeRowCount].match, nullptr);
  // Every id but "none" has its row.
  // "none" may stand past the last id or among the ids (a format added after it).
  bool seen[std::max<int32_t>(kFileTypeIdEnd, FILE_TYPE_NONE + 1)] = {};
  seen[FILE_TYPE_NONE] = true;
  for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
    ASSERT_LT(FileTypeTable[row].typeId, kFileTypeIdEnd);
    ASSERT_NE(FileTypeTable[row].typeId, FILE_TYPE_NONE);
    seen[FileTypeTable[row].typeId] = true;
    const bool neverCarved = FileTypeTable[row].typeId == kFileTypeExe ||
                             FileTypeTable[row].typeId == kFileTypeDll ||
                             FileTypeTable[row].typeId == kFileTypeSys ||
                             FileTypeTable[row].typeId == kFileTypeGho;
    EXPECT_EQ(FileTypeTable[row].length == nullptr, neverCarved) << row;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_STREQ(FileTypeExtension(kFileTypeMpeg), "mpeg");
  EXPECT_STREQ(FileTypeExtension(kFileTypeJpg), "jpg");
  EXPECT_STREQ(FileTypeExtension(kFileTypeXls), "xls");
  EXPECT_EQ(FileTypeExtension(FILE_TYPE_NONE), nullptr);
}

TEST(MatchRules, OrderAndClassificationDecideTheName) {
  ResetCarveState();
  // The OLE2 signature start without the rest of it is a fla; the full one an OLE kind.
  CarveImage image(OleImage(kFileTypeXls));
  image.Aim(0);
  ByteVec header = OleHeader(512);
  EXPECT_EQ(MatchFileTypeTable(header.data(), 512).answer, kFileTypeXls);
  EXPECT_EQ(FileTypeExtension(MatchFileTypeTable(header.data(), 512).answer),
            std::string("xls"));
  header[5] = 0;
  EXPECT_EQ(MatchFileTypeTable(header.data(), 512).answer, kFileTypeFla);

  // GIF87a and GIF89a match, GIF8A9 does not.
  for (const char* gif : {"GIF87a\0\0", "GIF89a\0\0"})
    EXPECT_EQ(MatchGif(reinterpret_cast<const uint8_t*>(gif), 8), kFileTypeGif);
  EXPECT_EQ(MatchGif(reinterpret_cast<const uint8_t*>("GIF8A9\0\0"), 8), FILE_TYPE_NONE);
  ResetCarveState();
}

TEST(MatchRules, ZipWithoutOfficePartsFallsThroughToZip) {
  ResetCarveState();
  CarveImage image(ZipImage("notes/readme.txt"));
  image.Aim(0);
  ByteVec sector = ZipImage("notes/readme.txt");
  sector.resize(512);
  const TableMatch match = MatchFileTypeTable(sector.data(), 512);
  EXPECT_EQ(match.answer, kFileTypeZip);
  EXPECT_STREQ(FileTypeTable[match.row].extension, "zip");
  ResetCarveState();
}

TEST(MatchRules, OfficePartNameFoundInCentralDirectoryAcrossABlockBoundary) {
  ResetCarveState();
  // The local header names nothing useful; a central header whose signature straddles the
  // first 4-sector block names "ppt/...".
  ByteVec image = ZipImage("docProps/app.xml");
  const size_t central = 2048 - 2;
  Place(&image, central, Str("PK\x01\x02"));
  Place(&image, central + 46, Str("ppt/slides/slide1.xml"));
  Place(&image, 3000, Str("PK\x05\x06"));
  CarveImage disk(image);
  EXPECT_EQ(ClassifyOoxmlPackage(disk.disk(), 512, 0), kFileTypePptx);
  ResetCarveState();
}

TEST(MatchRules, CompoundFileWithLargeSectorsIsClassifiedFromItsOwnSectorSize) {
  ResetCarveState();
  // 4096-byte compound sectors: sector 0 starts 4096 bytes after the header, not 512.
  ByteVec image = OleHeader(512);
  WriteLe16(&image[30], 12);
  WriteLe32(&image[48], 1);  // directory in compound sector 1
  image.resize(3 * 4096, 0);
  const char16_t name[] = u"Workbook";
  for (size_t i = 0; i < 8; ++i) WriteLe16(&image[2 * 4096 + 128 + 2 * i], name[i]);
  // Whatever lies at byte 512 must not count.
  WriteLe16(&image[512], 0xA5EC);
  CarveImage disk(image);
  disk.Aim(0);
  EXPECT_EQ(ClassifyOleDocument(image.data(), 512), kFileTypeXls);
  ResetCarveState();
}

TEST(MatchRules, TransportStreamContinuationAndCarveList) {
  ResetCarveState();
  ByteVec image(512 * 40, 0);
  const ByteVec ts = TsImage();
  Place(&image, 512 * 10, ByteVec(ts.begin(), ts.end()));
  CarveImage disk(image);
  disk.Aim(10, 1);
  const uint8_t* first = &image[512 * 10];
  EXPECT_EQ(MatchMpegTs(first, 512), kFileTypeTs);  // sector 9 is zeros
  AddMpegTsCarveExtent(5, 12);
  EXPECT_EQ(MatchMpegTs(first, 512), FILE_TYPE_NONE);  // start inside a carved extent
  disk.Aim(10, 0);
  EXPECT_EQ(MatchMpegTs(first, 512), kFileTypeTs);  // flag clear: no continuation tests
  // A packet at sector size - 188 of the previous sector marks a continuation.
  image[512 * 10 - 188] = 0x47;
  CarveImage disk2(image);
  ResetMpegTsCarveList();
  disk2.Aim(10, 1);
  EXPECT_EQ(MatchMpegTs(first, 512), FILE_TYPE_NONE);
  // Sector 0 has no sector before it.
  CarveImage atZero(ts);
  atZero.Aim(0, 1);
  EXPECT_EQ(MatchMpegTs(ts.data(), 512), kFileTypeTs);
  ResetCarveState();
}

TEST(MatchRules, MtsFirstPacketAndContinuation) {
  const uint8_t first[16] = {0, 0, 0, 0, 0x47, 0x40, 0, 0x10, 0, 0, 0xB0, 0x11, 0, 0, 0xC1, 0};
  uint8_t later[16];
  std::memcpy(later, first, 16);
  later[2] = 0x12;  // a time stamp: not the stream's first packet
  GetCarveContext().lastCarveWasMts = 0;
  EXPECT_EQ(MatchMts(later, 16), kFileTypeMts);
  GetCarveContext().lastCarveWasMts = 1;
  EXPECT_EQ(MatchMts(later, 16), FILE_TYPE_NONE);
  EXPECT_EQ(MatchMts(first, 16), kFileTypeMts);
  GetCarveContext().lastCarveWasMts = 0;
}

TEST(MatchRules, IconAndFontDirectoriesStayInsideTheBuffer) {
  // An icon count that needs more directory than the buffer holds, and offsets that would wrap
  // a 32-bit sum, are refused without reading past the buffer.
  ByteVec ico = Pad({0, 0, 1, 0, 2, 0}, 38);
  WriteLe32(&ico[6 + 8], 0xFFFFFFF0);
  WriteLe32(&ico[6 + 12], 38);
  WriteLe32(&ico[22 + 8], 10);
  WriteLe32(&ico[22 + 12], (38 + 0xFFFFFFF0ull) & 0xFFFFFFFF);  // the wrapped sum
  EXPECT_EQ(RunExact(MatchIco, ico, ico.size()), FILE_TYPE_NONE);
  EXPECT_EQ(RunExact(MatchIco, ico, 30), FILE_TYPE_NONE);
  ByteVec ttf = Pad({0, 1, 0, 0, 0xFF, 0xFF, 0, 1, 0, 1, 0, 1}, 64);
  EXPECT_EQ(RunExact(MatchTtf, ttf, ttf.size()), FILE_TYPE_NONE);
}

TEST(CheckSignatureByExtension, UsesTheExtensionsRowAndLeavesTheSweepStateAlone) {
  ResetCarveState();
  CarveImage image(OleImage(kFileTypeXls));
  const ByteVec header = OleHeader(512);
  const uint8_t jpeg[16] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'};
  GetCarveContext().checkTsContinuation = 1;
  GetCarveContext().startSector = 777;
  EXPECT_EQ(CheckSignatureByExtension(jpeg, 16, "JPG", image.disk(), 512, 0), 1u);
  EXPECT_EQ(CheckSignatureByExtension(jpeg, 16, "png", image.disk(), 512, 0), 0u);
  EXPECT_EQ(CheckSignatureByExtension(jpeg, 16, "qqq", image.disk(), 512, 0), 1u);
  EXPECT_EQ(CheckSignatureByExtension(header.data(), 512, "xls", image.disk(), 512, 0), 1u);
  EXPECT_EQ(CheckSignatureByExtension(header.data(), 512, "doc", image.disk(), 512, 0), 0u);
  EXPECT_EQ(CheckSignatureByExtension(header.data(), 512, "et", image.disk(), 512, 0), 1u);
  // Nothing answers mso07, so that extension is never confirmed.
  const ByteVec zip = ZipImage("word/document.xml");
  CarveImage zipImage(zip);
  EXPECT_EQ(CheckSignatureByExtension(zip.data(), 512, "docx", zipImage.disk(), 512, 0), 1u);
  EXPECT_EQ(CheckSignatureByExtension(zip.data(), 512, "mso07", zipImage.disk(), 512, 0), 0u);
  EXPECT_EQ(CheckSignatureByExtension(nullptr, 0, "jpg", nullptr, 512, 0), 0u);
  EXPECT_EQ(GetCarveContext().checkTsContinuation, 1u);
  EXPECT_EQ(GetCarveContext().startSector, 777u);
  ResetCarveState();
}

// Asked again, in any case, an extension still names its first row (later rows may share it).
TEST(FindRowByExtension, AnswersAsTheWalkOverTheRowsEveryTime) {
  const auto walk = [](const std::string& ext) {
    for (int32_t row = 0; row < kFileTypeRowCount; ++row)
      if (strcasecmp(FileTypeTable[row].extension, ext.c_str()) == 0) return row;
    return -1;
  };
  std::vector<std::string> asked = {"qqq", "", "JPG", "jpg", "Jpg", "jpgx", "thm"};
  for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
    std::string ext = FileTypeTable[row].extension;
    asked.push_back(ext);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    asked.push_back(ext);
  }
  for (int round = 0; round < 2; ++round)
    for (const std::string& ext : asked) EXPECT_EQ(FindRowByExtension(ext.c_str()), walk(ext)) << ext;
  EXPECT_EQ(FindRowByExtension(nullptr), -1);
}

// The fast dispatch must give exactly the row-by-row walk's answers: every row's header, its
// near miss, mutations of them, and random sectors.
TEST(MatchFileTypeTable, FastPathEqualsRowByRowWalk) {
  ResetCarveState();
  std::mt19937 rng(12345);
  std::vector<ByteVec> inputs;
  for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
    const RowCase c = CaseOrSample(row);
    inputs.push_back(Pad(c.header, 512));
    ByteVec miss = Pad(c.header, 512);
    miss[c.missAt] = c.missValue;
    inputs.push_back(miss);
    for (int k = 0; k < 40; ++k) {
      ByteVec m = Pad(c.header, 512);
      m[rng() % 64] = static_cast<uint8_t>(rng());
      inputs.push_back(m);
    }
  }
  for (int k = 0; k < 3000; ++k) {
    ByteVec r(512);
    for (auto& b : r) b = static_cast<uint8_t>(rng());
    if (k % 3 == 0) std::memset(r.data(), 0, 4 + rng() % 12);
    inputs.push_back(r);
  }
  inputs.push_back(ByteVec(512, 0));
  ByteVec contentTypes(512, 0);
  std::memcpy(&contentTypes[31], "[Content_Types].xml", 19);
  inputs.push_back(contentTypes);

  CarveImage image(ZipImage("word/document.xml"));
  for (const ByteVec& in : inputs) {
    for (int32_t n : {512, 31, 16, 4}) {
      image.Aim(0, 1, 0);
      const TableMatch fast = MatchFileTypeTable(in.data(), n);
      image.Aim(0, 1, 0);
      const TableMatch walk = MatchFileTypeTableByWalk(in.data(), n);
      ASSERT_EQ(fast.row, walk.row);
      ASSERT_EQ(fast.answer, walk.answer);
    }
  }
  ResetCarveState();
}

// The dispatch is built from the rows' signatures alone: each row's own header must fit the
// signature on its row.
TEST(MatchFileTypeTable, EveryRowsSignatureFitsItsHeader) {
  for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
    const FileTypeSignature& s = FileTypeTable[row].signature;
    const ByteVec h = Pad(CaseOrSample(row).header, 512);
    const auto has = [](std::string_view set, uint8_t b) {
      return set.find(static_cast<char>(b)) != std::string_view::npos;
    };
    const bool leads = has(s.firstBytes, h[0]) && (s.secondBytes.empty() || has(s.secondBytes, h[1]));
    const bool at = !s.pattern.empty() &&
                    std::memcmp(&h[s.patternOffset], s.pattern.data(), s.pattern.size()) == 0;
    EXPECT_TRUE(leads || at) << FileTypeTable[row].extension;
  }
}

// The leading-byte gates: every row's header and the second signature of the rules that have
// two, with every value of byte 0 and of byte 1, answer as the row-by-row walk does.
TEST(MatchFileTypeTable, LeadingByteGatesKeepEveryAnswer) {
  ResetCarveState();
  std::vector<ByteVec> headers;
  for (int32_t row = 0; row < kFileTypeRowCount; ++row) headers.push_back(Pad(CaseOrSample(row).header, 512));
  headers.push_back(Pad(Str("CWS\x08"), 512));
  headers.push_back(Pad({0, 0, 1, 0xB3, 0, 0, 1, 0xB8}, 512));
  headers.push_back(Pad(Str("moov"), 512));
  ByteVec bitmap = Pad(Str("BA"), 512);
  bitmap[14] = 124;
  headers.push_back(bitmap);
  headers.push_back(Pad({'M', 'M', 0, '*'}, 512));
  headers.push_back(Pad({0xFF, 0xD8, 0xFF, 0xE1, 0, 0x10, 'E', 'x', 'i', 'f'}, 512));
  ByteVec font = Pad({0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1}, 512);
  std::memcpy(&font[28], "\0\1\0\0", 4);
  headers.push_back(font);

  CarveImage image(ZipImage("word/document.xml"));
  size_t answered = 0;
  for (const ByteVec& header : headers) {
    for (size_t at : {0, 1}) {
      for (int v = 0; v < 256; ++v) {
        ByteVec in = header;
        in[at] = static_cast<uint8_t>(v);
        image.Aim(0, 1, 0);
        const TableMatch fast = MatchFileTypeTable(in.data(), 512);
        image.Aim(0, 1, 0);
        const TableMatch walk = MatchFileTypeTableByWalk(in.data(), 512);
        ASSERT_EQ(fast.row, walk.row) << "header " << int(header[0]) << " byte " << at << " = " << v;
        ASSERT_EQ(fast.answer, walk.answer);
        if (walk.answer != FILE_TYPE_NONE) ++answered;
        if (!MayMatchFileTypeTable(in.data(), 512)) {
          ASSERT_EQ(walk.answer, FILE_TYPE_NONE);
        }
      }
    }
  }
  EXPECT_GE(answered, 2 * headers.size() - 2);  // the headers themselves, at the least
  ResetCarveState();
}

TEST(CarveContext, FileSystemMetadataAndByteSearches) {
  ResetCarveState();
  GetCarveContext().sectorSize = 512;
  ByteVec boot(512, 0);
  boot[0] = 0xEB, boot[1] = 0x3C, boot[2] = 0x90;
  std::memcpy(&boot[3], "MSDOS5.0", 8);
  EXPECT_TRUE(IsFileSystemMetadata(boot.data()));
  ByteVec record(512, 0x11);
  std::memcpy(record.data(), "FILE", 4);
  EXPECT_TRUE(IsFileSystemMetadata(record.data()));
  std::memcpy(record.data(), "INDX", 4);
  EXPECT_TRUE(IsFileSystemMetadata(record.data()));
  std::memcpy(record.data(), "RSTR", 4);
  EXPECT_FALSE(IsFileSystemMetadata(record.data()));  // no UTF-16 "NTFS" in it
  std::memcpy(&record[300], "N\0T\0F\0S\0", 8);
  EXPECT_TRUE(IsFileSystemMetadata(record.data()));
  EXPECT_FALSE(IsFileSystemMetadata(ByteVec(512, 0).data()));
  EXPECT_FALSE(IsFileSystemMetadata(nullptr));

  const uint8_t text[] = "abcXYZabcXYZ";
  const uint8_t pat[] = "abc";
  EXPECT_EQ(FindBytes(text, 12, pat, 3), text);
  EXPECT_EQ(FindBytesReverse(text, 12, pat, 3), text + 6);
  EXPECT_EQ(FindBytesReverse(text, 12, reinterpret_cast<const uint8_t*>("YZ"), 2), text + 10);
  EXPECT_EQ(FindBytes(pat, 3, text, 12), nullptr);
  EXPECT_EQ(FindBytesReverse(pat, 3, text, 12), nullptr);
  EXPECT_EQ(FindBytes(nullptr, 3, pat, 3), nullptr);
  // The first occurrence, as a plain search finds it, in bytes where the pattern's last byte is
  // rare and where it is common (the search changes its method part way).
  std::mt19937 rng(99);
  for (int k = 0; k < 3000; ++k) {
    const uint32_t alphabet = k % 3 == 0 ? 2 : k % 3 == 1 ? 4 : 256;
    ByteVec hay(1 + rng() % 3000), needle(1 + rng() % 6);
    for (auto& b : hay) b = static_cast<uint8_t>(rng() % alphabet);
    for (auto& b : needle) b = static_cast<uint8_t>(rng() % alphabet);
    if (k % 5 == 0 && needle.size() <= hay.size())
      std::memcpy(&hay[rng() % (hay.size() - needle.size() + 1)], needle.data(), needle.size());
    const auto n = static_cast<uint32_t>(needle.size());
    const uint8_t* expected = nullptr;
    for (size_t at = 0; expected == nullptr && at + n <= hay.size(); ++at)
      if (std::memcmp(&hay[at], needle.data(), n) == 0) expected = &hay[at];
    ASSERT_EQ(FindBytes(hay.data(), static_cast<uint32_t>(hay.size()), needle.data(), n), expected) << k;
  }
  EXPECT_EQ(FindBytesReverse(text, 12, reinterpret_cast<const uint8_t*>("q"), 1), nullptr);
}

// The first looks that the loops over a span's sectors (and the FAT sweep) take before the full
// tests: never false where the full test holds, on the sectors of a real FAT volume (boot
// sector, FATs, root folder with long names, a sub-folder's "."/".." sector, file contents),
// hand-made NTFS and boot sectors, and each of them with every value of the first byte and of
// the first entry's attribute byte.
TEST(CarveContext, TheFirstLooksTurnAwayNoMetadataSector) {
  ResetCarveState();
  GetCarveContext().sectorSize = 512;
  ScratchDir dir;
  const std::string image = dir.File("v.img");
  const std::string file = dir.File("content.txt");
  WriteFileBytes(file, std::vector<uint8_t>(1500, 'x'));
  const std::string mtools = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null SOURCE_DATE_EPOCH=1623760496 TZ=UTC ";
  ASSERT_EQ(RunCommand("mkfs.fat -C -F 16 --invariant " + image + " 16384 >/dev/null 2>&1"), 0);
  for (const std::string& c : {"mcopy -i " + image + " " + file + " '::A rather long file name.txt'",
                               "mmd -i " + image + " ::Sub",
                               "mcopy -i " + image + " " + file + " ::Sub/inner.txt",
                               "mcopy -i " + image + " " + file + " ::SHORT.TXT"})
    ASSERT_EQ(RunCommand(mtools + c + " >/dev/null 2>&1"), 0) << c;
  const ByteVec bytes = ReadFileBytes(image);
  std::vector<ByteVec> sectors;
  for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
    ByteVec s(bytes.begin() + at, bytes.begin() + at + 512);
    if (std::any_of(s.begin(), s.end(), [](uint8_t b) { return b != 0; })) sectors.push_back(s);
  }
  for (const char* oem : {"MSDOS5.0", "MSWIN4.0", "MSWIN4.1", "NTFS    ", "EXFAT   "}) {
    ByteVec boot(512, 0);
    boot[0] = 0xEB, boot[1] = 0x3C, boot[2] = 0x90;
    std::memcpy(&boot[3], oem, 8);
    sectors.push_back(boot);
  }
  for (const char* lead : {"FILE", "INDX"}) {
    ByteVec record(512, 0x11);
    std::memcpy(record.data(), lead, 4);
    sectors.push_back(record);
  }
  ByteVec restart(512, 0x11);
  std::memcpy(restart.data(), "RSTR", 4);
  std::memcpy(&restart[300], "N\0T\0F\0S\0", 8);
  sectors.push_back(restart);
  ByteVec attrDef(512, 0);
  std::memcpy(attrDef.data(), "$\0S\0T\0A\0", 8);
  sectors.push_back(attrDef);

  size_t metadata = 0, directories = 0;
  const size_t made = sectors.size();
  for (size_t i = 0; i < made; ++i) {
    for (size_t at : {size_t{0}, size_t{fatdir::kAttributes}}) {
      for (int v = 0; v < 256; ++v) {
        ByteVec s = sectors[i];
        s[at] = static_cast<uint8_t>(v);
        if (IsFileSystemMetadata(s.data())) {
          ++metadata;
          ASSERT_TRUE(MayBeFileSystemMetadata(s.data())) << "sector " << i << " byte " << at << " = " << v;
        }
        if (IsPlausibleDirCluster(s.data(), s.size()) != 0) {
          ++directories;
          ASSERT_TRUE(MayBePlausibleDirEntry(s.data())) << "sector " << i << " byte " << at << " = " << v;
        }
      }
    }
  }
  // The nine hand-made sectors as they stand (met twice each), at the least.
  EXPECT_GE(metadata, 2 * 9u);
  EXPECT_GT(directories, 0u);
  EXPECT_FALSE(MayBeFileSystemMetadata(ByteVec(512, 0).data()));
  ResetCarveState();
}

}  // namespace

// Headers that real encoders write: every bitmap info-header version, and gzip's default
// compression level (extra flags 0).
TEST(MatchRules, BitmapVersionsAndDefaultGzipAreRecognised) {
  for (const uint32_t infoSize : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    std::vector<uint8_t> bmp(512, 0);
    bmp[0] = 'B', bmp[1] = 'M';
    WriteLe32(&bmp[14], infoSize);
    EXPECT_EQ(MatchBmp(bmp.data(), 512), kFileTypeBmp) << infoSize;
  }
  std::vector<uint8_t> odd(512, 0);
  odd[0] = 'B', odd[1] = 'M';
  WriteLe32(&odd[14], 41);
  EXPECT_EQ(MatchBmp(odd.data(), 512), FILE_TYPE_NONE);

  for (const uint8_t xfl : {0, 2, 4}) {
    std::vector<uint8_t> gz(512, 0);
    gz[0] = 0x1F, gz[1] = 0x8B, gz[2] = 0x08, gz[8] = xfl, gz[9] = 3;
    EXPECT_EQ(MatchGzip(gz.data(), 512), kFileTypeGz) << int(xfl);
    gz[8] = 1;
    EXPECT_EQ(MatchGzip(gz.data(), 512), FILE_TYPE_NONE);
  }
}
