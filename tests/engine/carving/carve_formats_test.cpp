/*
 * Tests how the carving formats are assembled into FileTypeTable and whether each format works
 * through it. The first test compares the table with rows written out here, the second checks the
 * list of registered formats, and the third runs each format's sample through its own rule, the
 * table lookup and a full carve. The third also relies on the table being the formats' rows joined
 * in the order of registration, and keeps a running row index to prove it. A change of row order,
 * signature or matcher therefore shows up here first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carve_test_support.h"
#include "engine/carving/carve_core.h"
#include "engine/carving/file_type_table.h"
#include "engine/carving/formats/format_support.h"
#include "format_rules.h"

namespace {

using namespace std::string_view_literals;
using carve_format::At;
using carve_format::Starts;
using carve_format::StartsOrAt;

// The table as it stood when each format moved into a file of its own, written out row by row:
// these rows must stay in the assembled table, in this order and each as it is. A format added
// later adds rows of its own anywhere between them; its sample and its list line test those.
// clang-format off
const FileTypeEntry kExpectedTable[] = {
    {"mpeg", kFileTypeMpeg, MatchMpeg, GetMpegLength, Starts("\x00"sv, "\x00"sv)},
    {"mpg", kFileTypeMpeg, MatchMpeg, GetMpegLength, Starts("\x00"sv, "\x00"sv)},
    {"vob", kFileTypeMpeg, MatchMpeg, GetMpegLength, Starts("\x00"sv, "\x00"sv)},
    {"mp4", kFileTypeMp4, MatchMp4, GetMp4Length, At(4, "ftyp"sv)},
    {"rmvb", kFileTypeRmvb, MatchRealMedia, GetRealMediaLength, Starts("."sv, "R"sv)},
    {"rm", kFileTypeRmvb, MatchRealMedia, GetRealMediaLength, Starts("."sv, "R"sv)},
    {"wmv", kFileTypeWmv, MatchAsf, GetAsfLength, Starts("\x30"sv, "\x26"sv)},
    {"asf", kFileTypeWmv, MatchAsf, GetAsfLength, Starts("\x30"sv, "\x26"sv)},
    {"wma", kFileTypeWmv, MatchAsf, GetAsfLength, Starts("\x30"sv, "\x26"sv)},
    {"swf", kFileTypeSwf, MatchSwf, GetSwfLength, Starts("CF"sv, "W"sv)},
    {"avi", kFileTypeAvi, MatchAvi, GetAviLength, Starts("R"sv, "I"sv)},
    {"flv", kFileTypeFlv, MatchFlv, GetLengthUntilNextFile6G, Starts("F"sv, "L"sv)},
    {"3gp", kFileType3gp, Match3gp, GetLengthUntilNextFile6G, At(4, "ftyp"sv)},
    {"mkv", kFileTypeMkv, MatchMkv, GetLengthUntilNextFile64G, Starts("\x1A"sv, "\x45"sv)},
    {"ts", kFileTypeTs, MatchMpegTs, GetMpegTsLength, Starts("\x47"sv, {})},
    {"mts", kFileTypeMts, MatchMts, GetLengthUntilNextFile6G, At(8, "\x00\x00\xB0\x11\x00\x00\xC1\x00"sv)},
    {"mxf", kFileTypeMxf, MatchMxf, GetLengthUntilNextFile6G, Starts("\x06"sv, "\x0E"sv)},
    {"mp3", kFileTypeMp3, MatchMp3, GetMp3Length, Starts("I"sv, "D"sv)},
    {"mid", kFileTypeMid, MatchMidi, GetMidiLength, Starts("M"sv, "T"sv)},
    {"ape", kFileTypeApe, MatchApe, GetApeLength, Starts("M"sv, "A"sv)},
    {"wav", kFileTypeWav, MatchWav, GetWavLength, Starts("R"sv, "I"sv)},
    {"mov", kFileTypeMov, MatchMov, GetLengthUntilNextFile6G, StartsOrAt("m"sv, "o"sv, 4, "ftyp"sv)},
    {"mp2", kFileTypeMp2, MatchMp2, GetLengthUntilNextFile256M, Starts("\xFF"sv, "\xFD"sv)},
    {"mmf", kFileTypeMmf, MatchMmf, GetLengthUntilNextFile256M, Starts("M"sv, "M"sv)},
    {"gif", kFileTypeGif, MatchGif, GetGifLength, Starts("G"sv, "I"sv)},
    {"bmp", kFileTypeBmp, MatchBmp, GetBmpLength, Starts("B"sv, "MA"sv)},
    {"dib", kFileTypeBmp, MatchBmp, GetBmpLength, Starts("B"sv, "MA"sv)},
    {"jpg", kFileTypeJpg, MatchJpeg, GetJpegLength, Starts("\xFF"sv, "\xD8"sv)},
    {"jpeg", kFileTypeJpg, MatchJpeg, GetJpegLength, Starts("\xFF"sv, "\xD8"sv)},
    {"jpe", kFileTypeJpg, MatchJpeg, GetJpegLength, Starts("\xFF"sv, "\xD8"sv)},
    {"jfif", kFileTypeJpg, MatchJpeg, GetJpegLength, Starts("\xFF"sv, "\xD8"sv)},
    {"png", kFileTypePng, MatchPng, GetPngLength, Starts("\x89"sv, "P"sv)},
    {"psd", kFileTypePsd, MatchPsd, GetLengthUntilNextFile128M, Starts("8"sv, "B"sv)},
    {"tif", kFileTypeTif, MatchTiff, GetLengthUntilNextFile128M, Starts("MI"sv, "MI"sv)},
    {"tiff", kFileTypeTif, MatchTiff, GetLengthUntilNextFile128M, Starts("MI"sv, "MI"sv)},
    {"ico", kFileTypeIco, MatchIco, GetIcoLength, Starts("\x00"sv, "\x00"sv)},
    {"doc", kFileTypeDoc, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"dot", kFileTypeDoc, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"wps", kFileTypeDoc, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"wpt", kFileTypeDoc, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"xls", kFileTypeXls, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"xlt", kFileTypeXls, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"xla", kFileTypeXls, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"et", kFileTypeXls, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"ett", kFileTypeXls, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"ppt", kFileTypePpt, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"pot", kFileTypePpt, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"pps", kFileTypePpt, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"dps", kFileTypePpt, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"dpt", kFileTypePpt, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"ole", kFileTypeOle, MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)},
    {"docx", kFileTypeDocx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"docm", kFileTypeDocx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"dotm", kFileTypeDocx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"dotx", kFileTypeDocx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"xlsx", kFileTypeXlsx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"xlsb", kFileTypeXlsx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"xlsm", kFileTypeXlsx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"xlam", kFileTypeXlsx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"xltx", kFileTypeXlsx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"xltm", kFileTypeXlsx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"pptx", kFileTypePptx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"pptm", kFileTypePptx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"potx", kFileTypePptx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"potm", kFileTypePptx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"ppsx", kFileTypePptx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"ppsm", kFileTypePptx, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"mso07", kFileTypeMso07, MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)},
    {"pdf", kFileTypePdf, MatchPdf, GetPdfLength, Starts("%"sv, "P"sv)},
    {"gz", kFileTypeGz, MatchGzip, GetLengthUntilNextFile6G, Starts("\x1F"sv, "\x8B"sv)},
    {"gzip", kFileTypeGz, MatchGzip, GetLengthUntilNextFile6G, Starts("\x1F"sv, "\x8B"sv)},
    {"7z", kFileType7z, MatchSevenZip, GetSevenZipLength, Starts("7"sv, "z"sv)},
    {"zip", kFileTypeZip, MatchZip, GetZipLength, Starts("P"sv, "K"sv)},
    {"rar", kFileTypeRar, MatchRar, GetRarLength, Starts("R"sv, "a"sv)},
    {"cab", kFileTypeCab, MatchCab, GetCabLength, Starts("M"sv, "S"sv)},
    {"exe", kFileTypeExe, MatchPe, nullptr, Starts("M"sv, "Z"sv)},
    {"dll", kFileTypeDll, MatchPe, nullptr, Starts("M"sv, "Z"sv)},
    {"sys", kFileTypeSys, MatchPe, nullptr, Starts("M"sv, "Z"sv)},
    {"gho", kFileTypeGho, MatchGho, nullptr, Starts("\xFE"sv, "\xEF"sv)},
    {"db", kFileTypeDb, MatchSqlite, GetLengthUntilNextFile4G, Starts("S"sv, "Q"sv)},
    {"dbx", kFileTypeDbx, MatchDbx, GetLengthUntilNextFile2G, Starts("\xCF"sv, "\xAD"sv)},
    {"pst", kFileTypePst, MatchPst, GetLengthUntilNextFile2G, Starts("!"sv, "B"sv)},
    {"fla", kFileTypeFla, MatchFla, GetFlaLength, Starts("\xD0"sv, "\xCF"sv)},
    {"ttf", kFileTypeTtf, MatchTtf, GetTtfLength, Starts("\x00"sv, "\x01"sv)},
};
// clang-format on

bool SameRow(const FileTypeEntry& got, const FileTypeEntry& want) {
  // Extensions are compared as text, since equal literals may lie at different addresses, and the
  // null test comes first because a string_view must not be built from a null pointer. The match
  // and length rules are compared by address, so another function with the same behaviour still
  // counts as a different row.
  return got.extension != nullptr && std::string_view(got.extension) == want.extension &&
         got.typeId == want.typeId && got.match == want.match && got.length == want.length &&
         got.signature.firstBytes == want.signature.firstBytes &&
         got.signature.secondBytes == want.signature.secondBytes &&
         got.signature.pattern == want.signature.pattern &&
         got.signature.patternOffset == want.signature.patternOffset;
}

// Walks the whole table while next moves through kExpectedTable only on rows whose extension is
// known there. If a later format stood between "mp4" (index 3) and "rmvb" (index 4), next would be
// 4 after "mp4", stay 4 across the new row, and "rmvb" would be compared with index 4.
TEST(CarveFormats, AssembleTheTableRowByRowInItsOrder) {
  // Membership is decided by extension alone, so a new format that reuses one of these extensions
  // is compared as an old row and fails.
  std::set<std::string_view> known;
  for (const FileTypeEntry& want : kExpectedTable) known.insert(want.extension);
  size_t next = 0;
  for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
    const FileTypeEntry& got = FileTypeTable[row];
    // Fatal, because the lookup and the trace below read the extension as text.
    ASSERT_NE(got.extension, nullptr) << row;
    if (known.count(got.extension) == 0) continue;  // a later format's row
    SCOPED_TRACE(std::to_string(row) + " " + got.extension);
    // Guards the index below: a known extension that appears once too often would otherwise read
    // past the end of kExpectedTable.
    ASSERT_LT(next, std::size(kExpectedTable));
    const FileTypeEntry& want = kExpectedTable[next++];
    // Names both extensions when rows have shifted. Were "rm" missing, "wmv" would be compared
    // with "rm", and the rows after it would be off by one too.
    EXPECT_STREQ(got.extension, want.extension);
    EXPECT_TRUE(SameRow(got, want)) << "expected the row of " << want.extension;
  }
  // Catches what the loop cannot see, rows missing at the end: without "ttf" every comparison
  // passes, but next stops one short.
  EXPECT_EQ(next, std::size(kExpectedTable)) << "a row of the table went missing";
  // The table holds one entry more than kFileTypeRowCount, an empty row that ends it, so this
  // index is valid.
  const FileTypeEntry& end = FileTypeTable[kFileTypeRowCount];
  EXPECT_EQ(end.extension, nullptr);
  EXPECT_EQ(end.typeId, FILE_TYPE_NONE);
  EXPECT_EQ(end.match, nullptr);
  EXPECT_EQ(end.length, nullptr);
}

// The format list names each format once, and each format has rows of its own.
TEST(CarveFormats, TheListNamesEachFormatOnce) {
  const std::span<const CarveFormat* const> registered = RegisteredCarveFormats();
  // Formats are told apart by address here; two separate objects for one format would pass this
  // test, but their shared type id fails the next one.
  std::set<const CarveFormat*> seen;
  for (const CarveFormat* format : registered) {
    ASSERT_NE(format, nullptr);
    // Must stop the test when it fails, as the messages below take the first row's extension.
    ASSERT_FALSE(format->rows.empty());
    EXPECT_TRUE(seen.insert(format).second) << format->rows.front().extension << " listed twice";
    // A matcher is required of every format, while a length rule may be null; the next test covers
    // that case.
    EXPECT_NE(format->match, nullptr) << format->rows.front().extension;
  }
}

// Every registered format's sample, put at sector 0 of an image, is taken by the table as a file
// of that format: by the format's own rule, and by the table (no row before it takes it); carved
// there, it comes back as a file of that format at the sample's length. No two formats carry
// the same type id: a carve answered with it would take the first one's rows.
TEST(CarveFormats, EachSampleMatchesItsOwnRowsAndComesBackAtItsLength) {
  // The table row at which the current format's rows should begin. If the first format has 3 rows,
  // the second must begin at row 3.
  int32_t firstRow = 0;
  std::map<FileTypeId, std::string> formatOfId;
  for (const CarveFormat* format : RegisteredCarveFormats()) {
    ASSERT_FALSE(format->rows.empty());
    const std::string name = format->rows.front().extension;
    SCOPED_TRACE(name);
    // Rows of one format may share a type id, as extensions of the same file type do, so the ids
    // are made unique first; otherwise a format would clash with itself in formatOfId.
    std::set<FileTypeId> ids;
    for (const FormatRow& r : format->rows) ids.insert(r.typeId);
    for (const FileTypeId id : ids) {
      // When the id is already taken, emplace changes nothing and returns the existing entry, so
      // the message names the format that had it first.
      const auto [at, added] = formatOfId.emplace(id, name);
      EXPECT_TRUE(added) << "type id " << id << " is also the format of " << at->second;
    }
    ASSERT_NE(format->sample, nullptr);
    std::vector<uint8_t> image = format->sample();
    ASSERT_FALSE(image.empty());
    // Checked before the resize, which would silently cut a longer sample. The zeros added
    // afterwards give every sample a source of the same size.
    ASSERT_LE(image.size(), kSampleSourceBytes);
    image.resize(kSampleSourceBytes, 0);
    CarveImage source(image);
    ASSERT_TRUE(source.opened());
    // The two matcher calls below get just a pointer and a length, so the source is aimed at
    // sector 0 beforehand; CarveBuffer is handed the disk and the sector itself.
    source.Aim(0);
    // The format's own rule sees the first sector only, and its answer must be one of the ids in
    // the format's rows. The table and the carve are then held to this same answer.
    const FileTypeId own = format->match(image.data(), 512);
    EXPECT_TRUE(ids.count(own) == 1) << "its rule answers " << own;
    const TableMatch table = MatchFileTypeTable(image.data(), 512);
    // The row must lie within the format's own range: with firstRow 3 and two rows, 3 and 4 pass,
    // while 2 means that an earlier format took the sample.
    EXPECT_GE(table.row, firstRow);
    EXPECT_LT(table.row, firstRow + static_cast<int32_t>(format->rows.size()));
    EXPECT_EQ(table.answer, own);
    // The carving state links one carve to the next, so it is cleared here to keep the matcher
    // calls from influencing the carve, and again after it for the next format.
    ResetCarveState();

    CarvedFile carved;
    const int32_t rc = CarveBuffer(
        CandidateAt(source.disk(), image.data(), 0, 0, kSampleSourceBytes / 512), &carved);
    const uint32_t type = carved.typeId;
    const uint64_t length = carved.length;
    // Without a length rule a format is recognised but never carved, as with the exe, dll, sys and
    // gho rows: the carve reports no file, and the sample must declare length 0.
    if (format->length == nullptr) {
      EXPECT_EQ(rc, kNoFileHere);
      EXPECT_EQ(format->sampleLength, 0u);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(type, own);
      // Compared with the declared length, because image.size() is the padded size by now. A rule
      // that counted the zero padding as part of the file would fail here.
      EXPECT_EQ(length, format->sampleLength) << "carved at another length than its sample's";
    }
    ResetCarveState();
    firstRow += static_cast<int32_t>(format->rows.size());
  }
  // The formats' rows must add up to the whole table, so no row belongs to an unregistered format
  // and none is left out.
  EXPECT_EQ(firstRow, kFileTypeRowCount);
}

}  // namespace
