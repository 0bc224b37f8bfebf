// The carved formats in the order of the file-type table: a sector is taken by the first row
// whose rule answers, so the order decides between formats that share leading bytes.
#include "engine/carving/formats/format_support.h"

extern const CarveFormat kMpegFormat;
extern const CarveFormat kMp4Format;
extern const CarveFormat kRealMediaFormat;
extern const CarveFormat kAsfFormat;
extern const CarveFormat kSwfFormat;
extern const CarveFormat kAviFormat;
extern const CarveFormat kFlvFormat;
extern const CarveFormat k3gpFormat;
extern const CarveFormat kMkvFormat;
extern const CarveFormat kMpegTsFormat;
extern const CarveFormat kMtsFormat;
extern const CarveFormat kMxfFormat;
extern const CarveFormat kMp3Format;
extern const CarveFormat kMidiFormat;
extern const CarveFormat kApeFormat;
extern const CarveFormat kWavFormat;
extern const CarveFormat kMovFormat;
extern const CarveFormat kMp2Format;
extern const CarveFormat kMmfFormat;
extern const CarveFormat kGifFormat;
extern const CarveFormat kBmpFormat;
extern const CarveFormat kJpegFormat;
extern const CarveFormat kPngFormat;
extern const CarveFormat kPsdFormat;
extern const CarveFormat kTiffFormat;
extern const CarveFormat kIcoFormat;
extern const CarveFormat kOleDocumentFormat;
extern const CarveFormat kOoxmlFormat;
extern const CarveFormat kPdfFormat;
extern const CarveFormat kGzipFormat;
extern const CarveFormat kSevenZipFormat;
extern const CarveFormat kZipFormat;
extern const CarveFormat kRarFormat;
extern const CarveFormat kCabFormat;
extern const CarveFormat kPeFormat;
extern const CarveFormat kGhoFormat;
extern const CarveFormat kSqliteFormat;
extern const CarveFormat kDbxFormat;
extern const CarveFormat kPstFormat;
extern const CarveFormat kFlaFormat;
extern const CarveFormat kTtfFormat;

namespace {

constexpr const CarveFormat* kFormats[] = {
    &kMpegFormat,
    &kMp4Format,
    &kRealMediaFormat,
    &kAsfFormat,
    &kSwfFormat,
    &kAviFormat,
    &kFlvFormat,
    &k3gpFormat,
    &kMkvFormat,
    &kMpegTsFormat,
    &kMtsFormat,
    &kMxfFormat,
    &kMp3Format,
    &kMidiFormat,
    &kApeFormat,
    &kWavFormat,
    &kMovFormat,
    &kMp2Format,
    &kMmfFormat,
    &kGifFormat,
    &kBmpFormat,
    &kJpegFormat,
    &kPngFormat,
    &kPsdFormat,
    &kTiffFormat,
    &kIcoFormat,
    &kOleDocumentFormat,
    &kOoxmlFormat,
    &kPdfFormat,
    &kGzipFormat,
    &kSevenZipFormat,
    &kZipFormat,
    &kRarFormat,
    &kCabFormat,
    &kPeFormat,
    &kGhoFormat,
    &kSqliteFormat,
    &kDbxFormat,
    &kPstFormat,
    &kFlaFormat,
    &kTtfFormat,
};

}  // namespace

std::span<const CarveFormat* const> RegisteredCarveFormats() { return kFormats; }
