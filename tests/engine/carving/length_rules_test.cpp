#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carve_test_support.h"
#include "format_rules.h"
#include "engine/structures/byte_order.h"
#include "engine/carving/carve_context.h"
#include "engine/carving/carve_core.h"
#include "engine/carving/file_type_table.h"
#include "engine/carving/length_rules.h"
#include "platform/win_error.h"

namespace {

using ByteVec = std::vector<uint8_t>;
constexpr size_t kSector = 512;

ByteVec Filler(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  ByteVec v(n);
  // Never 0x00 (no zero sector tails) and never 0xFF (no stray JPEG end markers).
  for (auto& b : v) b = static_cast<uint8_t>(1 + rng() % 254);
  return v;
}

ByteVec ZipSector() {
  ByteVec s(kSector, 0x20);
  std::memcpy(s.data(), "PK\x03\x04", 4);
  std::memcpy(&s[30], "zzz", 3);
  return s;
}

class LengthRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCarveState();
    CarveReadBuffer();
  }
  void TearDown() override { ResetCarveState(); }

  // Runs a row's length rule on the file that starts at `sector` of the image.
  uint64_t Measure(const ByteVec& image, uint64_t sector, FileTypeLengthFn rule) {
    image_ = std::make_unique<CarveImage>(image);
    image_->Aim(sector, 1, 0);
    return rule(&image[sector * kSector], kSector);
  }

  std::unique_ptr<CarveImage> image_;
};

TEST_F(LengthRules, EndInTheFirstSectorNeedsNoRead) {
  ByteVec png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.resize(100, 0x33);
  Place(&png, 100, {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  png.resize(kSector, 0);
  GetCarveContext().disk = nullptr;  // no source at all
  GetCarveContext().sectorSize = 512;
  EXPECT_EQ(GetPngLength(png.data(), kSector), 108u);
}

TEST_F(LengthRules, EndMarkerCutByASectorOrChunkBoundaryIsFound) {
  // "IEND" + CRC across the first sector's end, and across the first chunk's end.
  for (size_t end : {kSector + 3, kSector + 65536 + 5}) {
    ByteVec image = Filler(kSector * 300, 12);
    const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::memcpy(image.data(), sig, 8);
    Place(&image, end - 8, {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    std::memset(&image[end], 0, kSector - end % kSector);
    Place(&image, kSector * 250, ZipSector());
    EXPECT_EQ(Measure(image, 0, GetPngLength), end);
  }
  // A zip's end-of-central-directory record cut by the chunk boundary.
  ByteVec zip = Filler(kSector * 300, 13);
  std::memcpy(zip.data(), "PK\x03\x04", 4);
  Place(&zip, kSector + 65536 - 2, {'P', 'K', 5, 6});
  Place(&zip, kSector * 250, ZipSector());
  EXPECT_EQ(Measure(zip, 0, GetZipLength), kSector + 65536 - 2 + 22);
}

TEST_F(LengthRules, GifTrailerFollowedByDataIsNotTheEnd) {
  ByteVec image = Filler(kSector * 6, 1);
  std::memcpy(image.data(), "GIF89a", 6);
  Place(&image, kSector * 2 + 10, {0x00, 0x3B});  // more data after it in its sector
  Place(&image, kSector * 4 + 100, {0x00, 0x3B});
  std::memset(&image[kSector * 4 + 102], 0, kSector - 102);
  EXPECT_EQ(Measure(image, 0, GetGifLength), kSector * 4 + 102);
}

TEST_F(LengthRules, JpegThumbnailEndDoesNotEndTheFile) {
  ByteVec image = Filler(kSector * 300, 2);
  const uint8_t soi[] = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0x10, 'E', 'x', 'i', 'f'};
  std::memcpy(image.data(), soi, sizeof soi);
  Place(&image, kSector * 3, {0xFF, 0xD9});  // thumbnail end, image data follows
  // The real end lies in the second 64 KiB chunk, with a zero sector tail.
  const size_t end = kSector * 200 + 37;
  Place(&image, end - 2, {0xFF, 0xD9});
  std::memset(&image[end], 0, kSector - 37);
  // A new file begins later: the recorded end wins over it.
  Place(&image, kSector * 250, ZipSector());
  EXPECT_EQ(Measure(image, 0, GetJpegLength), end);
}

TEST_F(LengthRules, UntilNextFileEndsAtTheNextFilesFirstSector) {
  ByteVec image = Filler(kSector * 400, 3);
  std::memcpy(image.data(), "II*\0", 4);
  Place(&image, kSector * 170, ZipSector());  // in the third chunk
  EXPECT_EQ(Measure(image, 0, GetLengthUntilNextFile128M), kSector * 170);
  // Directly behind the first sector.
  Place(&image, kSector * 1, ZipSector());
  EXPECT_EQ(Measure(image, 0, GetLengthUntilNextFile128M), kSector * 1);
}

TEST_F(LengthRules, ReadOnStopsAtFileSystemMetadataAndTheSourceEnd) {
  ByteVec image = Filler(kSector * 20, 4);
  ByteVec boot(kSector, 0);
  boot[0] = 0xEB, boot[1] = 0x3C, boot[2] = 0x90;
  std::memcpy(&boot[3], "MSDOS5.0", 8);
  Place(&image, kSector * 7, boot);
  EXPECT_EQ(Measure(image, 0, GetLengthUntilNextFile6G), kSector * 7);
  // No stop: the file runs to the end of the image, whose last chunk is short.
  ByteVec plain = Filler(kSector * 20, 5);
  EXPECT_EQ(Measure(plain, 0, GetLengthUntilNextFile6G), kSector * 20);
  EXPECT_EQ(Measure(plain, 19, GetLengthUntilNextFile6G), kSector);
  // ... and to the end of the carved area when that comes first.
  image_ = std::make_unique<CarveImage>(plain);
  image_->Aim(2, 1, 0);
  GetCarveContext().endSector = 9;
  EXPECT_EQ(GetLengthUntilNextFile6G(plain.data(), kSector), kSector * 7);
}

TEST_F(LengthRules, FindNextFileStartCountsTheSectorsBeforeIt) {
  ByteVec chunk = Filler(kSector * 4, 6);
  std::memcpy(&chunk[kSector * 2], "FILE", 4);
  GetCarveContext().sectorSize = 512;
  GetCarveContext().currentSector = 100;
  uint64_t length = 1000;
  EXPECT_TRUE(FindNextFileStart(chunk.data(), chunk.size(), &length));
  EXPECT_EQ(length, 1000 + 2 * kSector);
  EXPECT_EQ(GetCarveContext().currentSector, 103u);
  ByteVec none = Filler(kSector * 4, 7);
  length = 5;
  EXPECT_FALSE(FindNextFileStart(none.data(), none.size(), &length));
  EXPECT_EQ(length, 5u);
}

TEST_F(LengthRules, MarkerAfterTheNextFileStartDoesNotSwallowIt) {
  // A PDF without an end of its own, then a zip in the same chunk whose bytes hold "%%EOF".
  ByteVec image = Filler(kSector * 40, 8);
  std::memcpy(image.data(), "%PDF-1.4", 8);
  Place(&image, kSector * 10, ZipSector());
  Place(&image, kSector * 20, {'%', '%', 'E', 'O', 'F'});
  EXPECT_EQ(Measure(image, 0, GetPdfLength), kSector * 10);
  // Its own end before the zip still counts.
  Place(&image, kSector * 5 + 3, {'%', '%', 'E', 'O', 'F'});
  EXPECT_EQ(Measure(image, 0, GetPdfLength), kSector * 5 + 8);
}

// An ID3v1 tag ends the file only where nothing follows it in its sector; a "TAG" inside the
// audio data (followed by more data) does not cut the file.
TEST_F(LengthRules, Mp3EndsAfterTheLastChunksTag) {
  ByteVec image = Filler(kSector * 300, 9);
  std::memcpy(image.data(), "ID3\x04\0\0\0\0\0\0", 10);
  auto placeTag = [&](size_t at) {
    Place(&image, at, {'T', 'A', 'G'});
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(at + 128),
              image.begin() + static_cast<std::ptrdiff_t>((at / kSector + 1) * kSector), 0);
  };
  placeTag(kSector * 50);       // chunk 1
  placeTag(kSector * 200 + 7);  // chunk 2 records the later end
  Place(&image, kSector * 260, ZipSector());
  EXPECT_EQ(Measure(image, 0, GetMp3Length), kSector * 200 + 7 + 128);

  ByteVec inAudio = Filler(kSector * 300, 9);
  std::memcpy(inAudio.data(), "ID3\x04\0\0\0\0\0\0", 10);
  Place(&inAudio, kSector * 50 + 3, {'T', 'A', 'G'});  // audio data goes on after it
  Place(&inAudio, kSector * 260, ZipSector());
  EXPECT_EQ(Measure(inAudio, 0, GetMp3Length), kSector * 260);
}

TEST_F(LengthRules, TransportStreamRunEndsAtTheFirstMissingSyncByte) {
  const size_t packets = 1200;
  ByteVec image(packets * 188 + kSector * 10, 0x55);
  for (size_t p = 0; p < packets; ++p) {
    image[p * 188] = 0x47;
    image[p * 188 + 1] = 0x41;
  }
  image[1000 * 188] = 0x00;  // packet 1001
  image.resize((image.size() + kSector - 1) / kSector * kSector, 0x55);
  EXPECT_EQ(Measure(image, 0, GetMpegTsLength), 1000u * 188);
  ASSERT_EQ(MpegTsCarveList().size(), 1u);
  EXPECT_EQ(MpegTsCarveList()[0].firstSector, 0u);
  EXPECT_EQ(MpegTsCarveList()[0].lastSector, (1000u * 188 + kSector - 1) / kSector - 1);
}

TEST_F(LengthRules, HeaderFieldsAreCappedByTheFormatAndTheArea) {
  ByteVec image(kSector * 8, 0);
  std::memcpy(image.data(), "MSCF", 4);
  EXPECT_EQ(Measure(image, 0, GetCabLength), 0u);  // a size of 0 stays 0
  WriteLe32(&image[8], 3000);
  EXPECT_EQ(Measure(image, 0, GetCabLength), 3000u);
  WriteLe32(&image[8], 0xFFFFFFFF);
  EXPECT_EQ(Measure(image, 0, GetCabLength), kSector * 8);  // the image's end
  std::memcpy(image.data(), "RIFF", 4);
  WriteLe32(&image[4], 0xFFFFFFFF);
  EXPECT_EQ(Measure(image, 0, GetAviLength), kSector * 8);
  std::memcpy(&image[kSector * 2], image.data(), 8);
  EXPECT_EQ(Measure(image, 2, GetWavLength), kSector * 6);
  // Without a source end to cut at, the format's own caps hold.
  GetCarveContext().disk = nullptr;
  EXPECT_EQ(GetAviLength(image.data(), kSector), 2ull << 30);
  EXPECT_EQ(GetWavLength(image.data(), kSector), 0xFFFFFFFFull + 8);
  std::memcpy(image.data(), "MSCF", 4);
  WriteLe32(&image[8], 0xFFFFFFFF);
  EXPECT_EQ(GetCabLength(image.data(), kSector), 1ull << 30);
  std::memcpy(image.data(), "BM", 2);
  WriteLe32(&image[2], 0xFFFFFFFF);
  EXPECT_EQ(GetBmpLength(image.data(), kSector), 128ull << 20);
  std::memcpy(image.data(), "FWS", 3);
  WriteLe32(&image[4], 0xFFFFFFFF);
  EXPECT_EQ(GetSwfLength(image.data(), kSector), 256ull << 20);
  ByteVec asf(kSector, 0);
  const uint8_t fileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                      0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  std::memcpy(&asf[30], fileProperties, 16);
  WriteLe32(&asf[30 + 40], 0xFFFFFFFF);
  WriteLe32(&asf[30 + 44], 0xFFFFFFFF);
  EXPECT_EQ(GetAsfLength(asf.data(), kSector), 256ull << 20);
  ByteVec ttf = {0, 1, 0, 0, 0, 2, 0, 1, 0, 1, 0, 1};
  ttf.resize(kSector, 0);
  for (int i = 0; i < 2; ++i) {
    uint8_t* rec = &ttf[12 + 16 * i];
    const uint32_t off = 0xFFFFFF00, len = 0xFFFFFF00;
    for (int k = 0; k < 4; ++k) {
      rec[8 + k] = static_cast<uint8_t>(off >> (24 - 8 * k));
      rec[12 + k] = static_cast<uint8_t>(len >> (24 - 8 * k));
    }
  }
  EXPECT_EQ(GetTtfLength(ttf.data(), kSector), 256ull << 20);
  ByteVec ico = {0, 0, 1, 0, 1, 0};
  ico.resize(kSector, 0);
  WriteLe32(&ico[6 + 8], 0xFFFFFFFF);
  WriteLe32(&ico[6 + 12], 0xFFFFFFFF);
  EXPECT_EQ(GetIcoLength(ico.data(), kSector), 128ull << 20);
}

// A file whose end never comes is cut at its format's cap, here on a source that runs on past
// every cap (a hole of zeros after the first sector).
TEST_F(LengthRules, ReadOnsEndAtTheFormatsCap) {
  struct Case {
    const char* format;
    ByteVec first;
    FileTypeLengthFn rule;
    uint64_t cap;
  } cases[] = {
      {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, GetPngLength, 128ull << 20},
      {"gif", Bytes("GIF89a", 6), GetGifLength, 128ull << 20},
      {"jpg", {0xFF, 0xD8, 0xFF, 0xE0}, GetJpegLength, 128ull << 20},
      {"docx", Bytes("PK\x03\x04", 4), GetOoxmlLength, 0x7FFFFFF},
      {"doc", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, GetOleDocumentLength, 0x7FFFFFF},
      {"mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF},
       GetMidiLength, 8ull << 20},
      {"until next 128M", {}, GetLengthUntilNextFile128M, 128ull << 20},
      {"until next 256M", {}, GetLengthUntilNextFile256M, 256ull << 20},
      {"fla", {}, GetFlaLength, 256ull << 20},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.format);
    ByteVec first = c.first;
    first.resize(kSector, 0x20);
    CarveImage image(first, "cap.img", (256ull << 20) + (1u << 20));
    ASSERT_TRUE(image.opened());
    image.Aim(0);
    const uint64_t length = c.rule(first.data(), kSector);
    // The cap counts what is read after the first sector, in whole sectors.
    EXPECT_EQ(length, kSector + c.cap / kSector * kSector);
  }
}

TEST_F(LengthRules, CompoundFileSizeFromItsLastFatSector) {
  for (uint32_t shift : {9u, 12u}) {
    const uint32_t cfs = 1u << shift;
    ByteVec image(kSector, 0);
    const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(image.data(), sig, 8);
    WriteLe16(&image[30], static_cast<uint16_t>(shift));
    WriteLe32(&image[44], 1);  // one FAT sector
    WriteLe32(&image[76], 2);  // at compound sector 2
    image.resize(cfs * 8, 0);
    uint8_t* fat = &image[cfs * 3];
    const uint32_t entries = cfs / 4;
    for (uint32_t i = 0; i < entries; ++i) WriteLe32(fat + 4 * i, i < 6 ? 0xFFFFFFFE : 0xFFFFFFFF);
    image.resize(std::max<size_t>(image.size(), (entries + 1) * cfs), 0);
    EXPECT_EQ(Measure(image, 0, GetOleDocumentLength), 7ull * cfs) << shift;
  }
}

TEST_F(LengthRules, MidiEndsAfterItsLastTrack) {
  ByteVec image = Filler(kSector * 300, 10);
  const uint8_t head[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60};
  std::memcpy(image.data(), head, 14);
  auto track = [&](size_t at, uint32_t len) {
    std::memcpy(&image[at], "MTrk", 4);
    for (int k = 0; k < 4; ++k) image[at + 4 + k] = static_cast<uint8_t>(len >> (24 - 8 * k));
    return at + 8 + len;
  };
  const size_t second = track(14, 70000);  // runs into the second chunk
  const size_t end = track(second, 1000);
  EXPECT_EQ(Measure(image, 0, GetMidiLength), end);
  // A file that is cut by the next file before its last track ends there.
  Place(&image, kSector * 100, ZipSector());
  EXPECT_EQ(Measure(image, 0, GetMidiLength), kSector * 100);
}

int32_t StopAfterTwo(void* context, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t,
                     uint32_t) {
  int* calls = static_cast<int*>(context);
  return ++*calls >= 2 ? CancelCode : 0;
}

TEST_F(LengthRules, StopDuringALongReadOnEndsTheCarveWithCancel) {
  ByteVec image = Filler(kSector * 1000, 11);
  const uint8_t ebml[4] = {0x1A, 0x45, 0xDF, 0xA3};
  std::memcpy(image.data(), ebml, 4);
  CarveImage disk(image);
  int calls = 0;
  GetCarveContext().scanCallback = StopAfterTwo;
  GetCarveContext().callbackContext = &calls;
  CarvedFile carved;
  EXPECT_EQ(CarveBuffer(CandidateAt(disk.disk(), image.data(), 0, 0, 1000), &carved), CancelCode);
  EXPECT_EQ(carved.typeId, kFileTypeMkv);
  EXPECT_STREQ(carved.name, "0.mkv");
  EXPECT_EQ(carved.length, kSector + 65536);  // the first sector and the chunk before the stop
  EXPECT_EQ(calls, 2);
}

// A JPEG's segments and scan data: an APP1 segment holding a thumbnail's end marker, a scan
// whose data holds stuffed FF bytes, restart markers, fill bytes and a second scan, then the
// end-of-image marker, with filler right after it.
ByteVec StructuredJpeg(size_t scanBytes) {
  ByteVec j = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x0A, 'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD9,
               0xFF, 0xDB, 0x00, 0x04, 0x11, 0x22, 0xFF, 0xDA, 0x00, 0x03, 0x01};
  ByteVec scan = Filler(scanBytes, 21);  // no FF of its own
  for (size_t i = 100; i + 2 < scan.size(); i += 700) scan[i] = 0xFF, scan[i + 1] = 0x00;
  for (size_t i = 400; i + 2 < scan.size(); i += 1900) scan[i] = 0xFF, scan[i + 1] = 0xD3;
  j.insert(j.end(), scan.begin(), scan.end());
  for (uint8_t b : {0xFF, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xDA, 0x00, 0x02, 0x33, 0xFF, 0xD9}) j.push_back(b);
  return j;
}

void WriteBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

// The JPEG above with an APP2 "MPF" index after its start naming a second image of
// `secondBytes` right after its end; `secondImage` lays that image's start marker there.
ByteVec MultiPictureJpeg(uint32_t secondBytes, bool secondImage) {
  const ByteVec jpeg = StructuredJpeg(20000);
  ByteVec app2 = {0xFF, 0xE2, 0x00, 0x40, 'M', 'P', 'F', 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8,
                  0, 1, 0xB0, 0x02, 0, 7, 0, 0, 0, 32, 0, 0, 0, 26, 0, 0, 0, 0};
  app2.resize(app2.size() + 32, 0);
  const uint32_t first = static_cast<uint32_t>(jpeg.size() + app2.size());
  WriteBe32(&app2[34 + 4], first);
  WriteBe32(&app2[34 + 16 + 4], secondBytes);
  WriteBe32(&app2[34 + 16 + 8], first - 10);  // from the index's byte-order mark
  ByteVec f(jpeg.begin(), jpeg.begin() + 2);
  f.insert(f.end(), app2.begin(), app2.end());
  f.insert(f.end(), jpeg.begin() + 2, jpeg.end());
  ByteVec second = Filler(secondBytes, 23);
  if (secondImage) second[0] = 0xFF, second[1] = 0xD8;
  f.insert(f.end(), second.begin(), second.end());
  return f;
}

// An ISO media file of top-level boxes; `mdatLarge` gives the media box a 64-bit size.
ByteVec MediaBoxes(bool withMovie, uint64_t mdatLarge) {
  ByteVec f;
  auto box = [&](const char* type, uint32_t size) {
    const size_t at = f.size();
    f.resize(at + size, 0x41);
    WriteBe32(&f[at], size);
    std::memcpy(&f[at + 4], type, 4);
  };
  box("ftyp", 24);
  std::memcpy(&f[8], "isom", 4);
  if (withMovie) box("moov", 3000);
  box("free", 8);
  if (mdatLarge != 0) {
    const size_t at = f.size();
    box("mdat", 4000);
    WriteBe32(&f[at], 1);
    WriteBe32(&f[at + 8], static_cast<uint32_t>(mdatLarge >> 32));
    WriteBe32(&f[at + 12], static_cast<uint32_t>(mdatLarge));
  } else {
    box("mdat", 70000);
  }
  return f;
}

// Lengths from a format's own structure, laid in filler with no zero sector tail: exact where
// the structure holds; where it breaks, runs out or passes the carved area, the end-marker or
// until-next-file rule measures the file, never past the area.
TEST_F(LengthRules, StructureGivesTheEndInsideTheCarvedArea) {
  struct Case {
    const char* name;
    ByteVec file;
    FileTypeLengthFn rule;
    uint64_t areaSectors;  // 0: the whole image
    uint64_t expected;     // 0: the file's own size
  };
  const ByteVec jpeg = StructuredJpeg(90000);
  ByteVec brokenJpeg = jpeg;
  brokenJpeg[25 + 5000] = 0xFF, brokenJpeg[25 + 5001] = 0x05;  // no marker
  const uint64_t next = kSector * 400;  // where the next file starts
  // An MPEG-1 pack, then a system header whose length runs far past two sectors.
  ByteVec longPacket = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1, 0, 0, 1, 0xBB, 0xFF, 0xA7};
  longPacket.resize(kSector, 0x11);
  // A pack and a packet, then a start code no program stream has at its top level: the end
  // code (its sector tail zero) measures.
  ByteVec unknownCode = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1, 0, 0, 1, 0xE0, 0, 10};
  unknownCode.resize(unknownCode.size() + 10, 0x22);
  for (uint8_t b : {0, 0, 1, 0xB3}) unknownCode.push_back(b);
  unknownCode.resize(kSector * 5 + 100, 0x33);
  for (uint8_t b : {0, 0, 1, 0xB9}) unknownCode.push_back(b);
  ByteVec unknownCodeImage = unknownCode;
  unknownCodeImage.resize(kSector * 6, 0);
  // Two MP3s, the second's ID3v2 tag on the sector boundary right after the first's last frame:
  // the next file, not a stream joined to the first.
  auto mp3 = [](uint32_t tagBytes, int frames) {
    ByteVec f = {'I', 'D', '3', 4, 0, 0, 0, 0, static_cast<uint8_t>(tagBytes >> 7), static_cast<uint8_t>(tagBytes & 0x7F)};
    f.resize(10 + tagBytes, 0);
    for (int i = 0; i < frames; ++i) {
      const size_t at = f.size();
      f.resize(at + 417, 0x55);  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
      f[at] = 0xFF, f[at + 1] = 0xFB, f[at + 2] = 0x90, f[at + 3] = 0x00;
    }
    return f;
  };
  const ByteVec firstMp3 = mp3(465, 5);  // 2,560 bytes
  ByteVec twoMp3s = firstMp3;
  const ByteVec secondMp3 = mp3(100, 3);
  twoMp3s.insert(twoMp3s.end(), secondMp3.begin(), secondMp3.end());
  const ByteVec multiPicture = MultiPictureJpeg(3000, true);
  const uint64_t firstPicture = multiPicture.size() - 3000;
  // Two VCD-like streams: packs of 2,324 bytes that zeros fill, the first stream's last sector
  // zero after it, the second stream's first pack on the next sector.
  auto pack = [](ByteVec* f, uint16_t payload) {
    for (uint8_t b : {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1, 0, 0, 1, 0xE0}) f->push_back(b);
    f->push_back(static_cast<uint8_t>(payload >> 8)), f->push_back(static_cast<uint8_t>(payload));
    f->resize(f->size() + payload, 0x44);
  };
  ByteVec twoVcds;
  pack(&twoVcds, 2286);
  twoVcds.resize(2324, 0);
  pack(&twoVcds, 2286);
  twoVcds.resize(2 * 2324, 0);
  twoVcds.resize(kSector * 10, 0);
  pack(&twoVcds, 100);
  const Case cases[] = {
      {"vcd followed by the next file", twoVcds, GetMpegLength, 0, 2 * 2324},
      {"jpeg with a second picture", multiPicture, GetJpegLength, 0, 0},
      {"jpeg whose second picture is not there", MultiPictureJpeg(3000, false), GetJpegLength, 0, firstPicture},
      {"jpeg whose second picture runs past the area", multiPicture, GetJpegLength, 45, kSector * 45},
      {"mp3 followed by the next file", twoMp3s, GetMp3Length, 0, firstMp3.size()},
      {"mpeg packet past the area", longPacket, GetMpegLength, 2, kSector * 2},
      {"mpeg start code not understood", unknownCodeImage, GetMpegLength, 0, unknownCode.size()},
      {"jpeg", jpeg, GetJpegLength, 0, 0},
      {"jpeg past the area", jpeg, GetJpegLength, 100, kSector * 100},
      {"jpeg broken", brokenJpeg, GetJpegLength, 0, next},
      {"mp4", MediaBoxes(true, 0), GetMp4Length, 0, 0},
      {"mp4 without a movie box", MediaBoxes(false, 0), GetMp4Length, 0, next},
      {"mp4 box past the source", MediaBoxes(true, 1ull << 62), GetMp4Length, 0, next},
      {"mp4 past the area", MediaBoxes(true, 0), GetMp4Length, 50, kSector * 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVec image = Filler(kSector * 500, 22);
    Place(&image, 0, c.file);
    Place(&image, next, ZipSector());
    image_ = std::make_unique<CarveImage>(image);
    image_->Aim(0, 1, 0);
    GetCarveContext().endSector = c.areaSectors;
    EXPECT_EQ(c.rule(image.data(), kSector), c.expected != 0 ? c.expected : c.file.size());
  }
}

TEST_F(LengthRules, CarveBufferFlagsAndAnswers) {
  ByteVec image(kSector * 16, 0);
  CarveImage disk(image);
  CarvedFile carved;
  GetCarveContext().checkTsContinuation = 0;
  EXPECT_EQ(CarveBuffer(CandidateAt(disk.disk(), image.data(), 0, 0, 16), &carved),
            winerr::kInvalidParameter);
  EXPECT_EQ(GetCarveContext().checkTsContinuation, 1u);
  ByteVec pe(kSector, 0);
  pe[0] = 'M', pe[1] = 'Z';
  WriteLe32(&pe[60], 64);
  std::memcpy(&pe[64], "PE\0\0", 4);
  WriteLe16(&pe[86], 0x0002);
  EXPECT_EQ(CarveBuffer(CandidateAt(disk.disk(), pe.data(), 3, 0, 16), &carved),
            winerr::kInvalidParameter);
  ByteVec jpeg(kSector, 0);
  const uint8_t soi[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 0, 0, 0, 0xFF, 0xD9};
  std::memcpy(jpeg.data(), soi, sizeof soi);
  EXPECT_EQ(CarveBuffer(CandidateAt(disk.disk(), jpeg.data(), 600, 0, 16), &carved), 0);
  EXPECT_STREQ(carved.name, "600.jpg");
  EXPECT_EQ(carved.length, 16u);
  EXPECT_EQ(GetCarveContext().checkTsContinuation, 0u);  // cleared after a non-ts carve
}

}  // namespace
