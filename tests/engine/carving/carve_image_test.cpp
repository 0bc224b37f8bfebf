// A raw image without a file system, holding real files made by real encoders at known
// sectors with random filler between them, swept sector by sector as the deep scan does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "carve_test_support.h"
#include "engine/carving/carve_context.h"
#include "engine/carving/carve_core.h"
#include "engine/carving/file_type_recovery.h"
#include "engine/carving/file_type_table.h"
#include "engine/deep/professional_recovery.h"
#include "engine/deep/sweep_reader.h"
#include "engine/factories/engine_factories.h"
#include "engine/structures/fat_structures.h"
#include "fixture_images.h"
#include "platform/output_file.h"
#include "platform/win_error.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

using ByteVec = std::vector<uint8_t>;
constexpr uint64_t kSector = 512;

enum class Expect {
  kWholeFile,    // the length rule measures the file exactly
  kUntilNext,    // the file runs to the next file's first sector
  kLastPdfEof,   // up to and with the last "%%EOF"
};

struct Sample {
  const char* file;
  const char* command;  // run in the scratch folder; {} is the file name
  FileTypeId type;
  Expect expect;
};

const char kFf[] = "ffmpeg -y -nostdin -hide_banner -loglevel error -bitexact ";

std::string Ff(const std::string& args) { return std::string(kFf) + args; }

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"a.jpg", "convert -size 96x64 gradient:red-blue -quality 85 {}", kFileTypeJpg, Expect::kWholeFile},
      {"b.png", "convert -size 80x60 gradient:green-yellow {}", kFileTypePng, Expect::kWholeFile},
      {"c.gif", "convert -size 70x50 gradient:white-black {}", kFileTypeGif, Expect::kWholeFile},
      {"d.bmp", "convert -size 40x30 gradient:blue-white BMP3:{}", kFileTypeBmp, Expect::kWholeFile},
      {"e.tif", "convert -size 50x40 gradient:red-white {}", kFileTypeTif, Expect::kUntilNext},
      {"f.psd", "convert -size 30x30 gradient:red-black {}", kFileTypePsd, Expect::kUntilNext},
      {"g.ico", "convert -size 32x32 gradient:yellow-blue {}", kFileTypeIco, Expect::kWholeFile},
      {"h.pdf", "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile={} -c '/Helvetica findfont 20 scalefont setfont 72 720 moveto (carved) show showpage'", kFileTypePdf, Expect::kLastPdfEof},
      {"i.zip", "zip -q -X -9 {} a.jpg c.gif", kFileTypeZip, Expect::kWholeFile},
      {"j.docx", "mkdir -p dx/_rels dx/word && printf '<?xml version=\"1.0\"?><Types/>' > 'dx/[Content_Types].xml' && printf '<Relationships/>' > dx/_rels/.rels && printf '<w:document>hello</w:document>' > dx/word/document.xml && cd dx && zip -q -X -r ../{} '[Content_Types].xml' _rels word", kFileTypeDocx, Expect::kWholeFile},
      {"k.7z", "7z a -bd -bso0 -bsp0 {} b.png d.bmp", kFileType7z, Expect::kWholeFile},
      // A header too small to be packed carries no end pattern; a packed header whose unpacked
      // size takes three bytes.
      {"k1.7z", "printf 'tiny' > t.txt && 7z a -bd -bso0 -bsp0 {} t.txt", kFileType7z, Expect::kUntilNext},
      {"k3.7z", "mkdir -p many && (cd many && seq -w 1 1500 | sed 's/^/file_with_a_long_name_/' | xargs touch) && 7z a -bd -bso0 -bsp0 {} many", kFileType7z, Expect::kWholeFile},
      {"l.gz", "gzip -9 -c b.png > {}", kFileTypeGz, Expect::kUntilNext},
      {"m.mp3", nullptr, kFileTypeMp3, Expect::kWholeFile},
      {"n.wav", nullptr, kFileTypeWav, Expect::kWholeFile},
      {"o.avi", nullptr, kFileTypeAvi, Expect::kWholeFile},
      {"p.wmv", nullptr, kFileTypeWmv, Expect::kWholeFile},
      {"q.ts", nullptr, kFileTypeTs, Expect::kWholeFile},
      {"r.mpg", nullptr, kFileTypeMpeg, Expect::kWholeFile},  // no end code: its last packet ends it
      {"s.flv", nullptr, kFileTypeFlv, Expect::kUntilNext},
      {"t.mkv", nullptr, kFileTypeMkv, Expect::kUntilNext},
      {"u.mp4", nullptr, kFileTypeMp4, Expect::kWholeFile},
      {"v.mov", nullptr, kFileTypeMov, Expect::kUntilNext},
      {"w.3gp", nullptr, kFileType3gp, Expect::kUntilNext},
      {"x.mxf", nullptr, kFileTypeMxf, Expect::kUntilNext},
      {"y.db", "python3 -c \"import sqlite3; c=sqlite3.connect('{}'); c.execute('create table t(a,b)'); c.executemany('insert into t values(?,?)', [(i, 'row%d' % i) for i in range(300)]); c.commit()\"", kFileTypeDb, Expect::kUntilNext},
      {"z.mid", "python3 -c \"import struct; t=bytes([0,0x90,60,100,0x60,0x80,60,0,0,0xff,0x2f,0]); open('{}','wb').write(b'MThd'+struct.pack('>IHHH',6,1,2,96)+(b'MTrk'+struct.pack('>I',len(t))+t)*2)\"", kFileTypeMid, Expect::kWholeFile},
  };
  return samples;
}

std::string CommandFor(const Sample& s) {
  const std::string name = s.file;
  std::string cmd;
  if (s.command != nullptr) {
    cmd = s.command;
  } else {
    const std::string video = "-f lavfi -i testsrc=d=1:s=64x48:r=25 ";
    const std::string tone = "-f lavfi -i sine=d=1:sample_rate=22050 ";
    if (name == "m.mp3") cmd = Ff(tone + "-metadata title=carved -c:a libmp3lame -write_id3v1 true {}");
    if (name == "n.wav") cmd = Ff(tone + "-c:a pcm_s16le {}");
    if (name == "o.avi") cmd = Ff(video + "-c:v mpeg4 {}");
    if (name == "p.wmv") cmd = Ff(video + "-c:v wmv2 -f asf {}");
    if (name == "q.ts") cmd = Ff(video + "-c:v mpeg2video -f mpegts {}");
    if (name == "r.mpg") cmd = Ff(video + "-c:v mpeg1video -f mpeg {}");
    if (name == "s.flv") cmd = Ff(video + "-c:v flv -f flv {}");
    if (name == "t.mkv") cmd = Ff(video + "-c:v mpeg4 {}");
    if (name == "u.mp4") cmd = Ff(video + "-c:v mpeg4 {}");
    if (name == "v.mov") cmd = Ff(video + "-c:v mpeg4 -f mov {}");
    if (name == "w.3gp") cmd = Ff("-f lavfi -i testsrc=d=1:s=176x144:r=10 -c:v h263 -f 3gp {}");
    if (name == "x.mxf") cmd = Ff("-f lavfi -i testsrc=d=1:s=720x576:r=25 -c:v mpeg2video -f mxf {}");
  }
  size_t at;
  while ((at = cmd.find("{}")) != std::string::npos) cmd.replace(at, 2, name);
  return cmd;
}

bool ToolWorks(const char* probe) { return RunCommand(std::string(probe) + " >/dev/null 2>&1") == 0; }

size_t RFind(const ByteVec& bytes, const std::string& pattern) {
  for (size_t i = bytes.size() >= pattern.size() ? bytes.size() - pattern.size() + 1 : 0; i-- > 0;)
    if (std::memcmp(&bytes[i], pattern.data(), pattern.size()) == 0) return i;
  return std::string::npos;
}

struct Placed {
  const Sample* sample;
  ByteVec bytes;
  uint64_t sector = 0;
};

struct Hit {
  uint64_t sector;
  uint32_t type;
  uint64_t length;
};

bool operator==(const Hit& a, const Hit& b) {
  return a.sector == b.sector && a.type == b.type && a.length == b.length;
}

// The carving engine's per-sector step as the deep scan drives it: types whose header field
// may be wrong advance one sector, all others jump over the carved file. `sectorAt` gives the
// bytes of a swept sector.
template <class SectorAt>
std::vector<Hit> SweepWith(CarveImage* image, uint64_t sectors, SectorAt&& sectorAt) {
  std::vector<Hit> hits;
  uint64_t found = 0;
  for (uint64_t s = 0; s < sectors;) {
    CarvedFile carved;
    const int32_t rc = CarveBuffer(CandidateAt(image->disk(), sectorAt(s), s, s, sectors, found), &carved);
    const uint32_t type = carved.typeId;
    const uint64_t length = carved.length;
    uint64_t advance = 1;
    if (rc == 0) {
      hits.push_back({s, type, length});
      ++found;
      static const uint32_t kOneSector[] = {0, 2, 3, 5, 21, 22, 24, 26, 29, 33, 45, 46};
      if (std::find(std::begin(kOneSector), std::end(kOneSector), type) == std::end(kOneSector))
        advance = std::max<uint64_t>(1, (length + kSector - 1) / kSector);
    }
    s += advance;
  }
  return hits;
}

std::vector<Hit> Sweep(CarveImage* image, uint64_t sectors, const ByteVec& bytes) {
  return SweepWith(image, sectors, [&](uint64_t s) { return &bytes[s * kSector]; });
}

struct RawImage {
  std::string skip;   // why the image could not be made (a tool is missing)
  std::string error;  // a tool failed
  std::vector<Placed> placed;
  ByteVec bytes;
};

// Made once for all tests of this file: encoding the samples takes a few seconds.
const RawImage& TheRawImage() {
  static const RawImage made = [] {
    RawImage r;
    if (!ToolWorks("convert -version") || !ToolWorks("ffmpeg -version") || !ToolWorks("zip -v") ||
        !ToolWorks("7z i") || !ToolWorks("gzip --version") || !ToolWorks("gs --version")) {
      r.skip = "needs imagemagick, ffmpeg, zip, p7zip-full, gzip and ghostscript "
               "(scripts/packages.d/carving.txt)";
      return r;
    }
    ScratchDir work;
    for (const Sample& s : Samples()) {
      const std::string cmd = "cd '" + work.path() + "' && " + CommandFor(s);
      std::string out;
      if (RunCommand(cmd + " 2>&1", &out) != 0) {
        r.error = cmd + "\n" + out;
        return r;
      }
      Placed p;
      p.sample = &s;
      p.bytes = ReadFileBytes(work.File(s.file));
      if (p.bytes.empty()) {
        r.error = std::string("empty output: ") + s.file;
        return r;
      }
      r.placed.push_back(std::move(p));
    }
    // Files at sector boundaries, zeros to the end of each file's last sector (as a file
    // system leaves it), random filler sectors between files.
    std::mt19937 rng(20240607);
    auto filler = [&](uint64_t sectors) {
      for (uint64_t i = 0; i < sectors * kSector; ++i) r.bytes.push_back(static_cast<uint8_t>(rng()));
    };
    filler(3);
    for (Placed& p : r.placed) {
      p.sector = r.bytes.size() / kSector;
      r.bytes.insert(r.bytes.end(), p.bytes.begin(), p.bytes.end());
      r.bytes.resize((r.bytes.size() + kSector - 1) / kSector * kSector, 0);
      filler(1 + rng() % 6);
    }
    return r;
  }();
  return made;
}

// The length each sample's rule must give.
uint64_t ExpectedLength(const RawImage& raw, size_t i) {
  const Placed& p = raw.placed[i];
  const uint64_t sectors = raw.bytes.size() / kSector;
  switch (p.sample->expect) {
    case Expect::kWholeFile: return p.bytes.size();
    case Expect::kUntilNext:
      return ((i + 1 < raw.placed.size() ? raw.placed[i + 1].sector : sectors) - p.sector) * kSector;
    case Expect::kLastPdfEof: {
      // "%%EOF" and the line end that follows it.
      uint64_t end = RFind(p.bytes, "%%EOF") + 5;
      if (end < p.bytes.size() && p.bytes[end] == '\r') ++end;
      if (end < p.bytes.size() && p.bytes[end] == '\n') ++end;
      return end;
    }
  }
  return 0;
}

std::string LowerExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

class CarveImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetCarveState(); }
  void TearDown() override { ResetCarveState(); }
};

#define REQUIRE_RAW_IMAGE(raw)                          \
  const RawImage& raw = TheRawImage();                  \
  if (!raw.skip.empty()) GTEST_SKIP() << raw.skip;      \
  ASSERT_TRUE(raw.error.empty()) << raw.error

TEST_F(CarveImageTest, RealFilesAreFoundAtTheirSectorsWithTheirTypesAndLengths) {
  REQUIRE_RAW_IMAGE(raw);
  const ByteVec& image = raw.bytes;
  const std::vector<Placed>& placed = raw.placed;
  const uint64_t sectors = image.size() / kSector;
  CarveImage disk(image, "raw.img");
  ASSERT_TRUE(disk.opened());

  const std::vector<Hit> hits = Sweep(&disk, sectors, image);
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    SCOPED_TRACE(p.sample->file);
    auto hit = std::find_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.sector == p.sector; });
    ASSERT_NE(hit, hits.end()) << "not found at sector " << p.sector;
    EXPECT_EQ(hit->type, p.sample->type);
    const uint64_t expected = ExpectedLength(raw, i);
    EXPECT_EQ(hit->length, expected);
    // The carved bytes are the file's bytes.
    const size_t compare = std::min<uint64_t>(expected, p.bytes.size());
    EXPECT_EQ(Sha256Hex(&image[p.sector * kSector], compare), Sha256Hex(p.bytes.data(), compare));
    if (p.sample->expect == Expect::kWholeFile) {
      EXPECT_EQ(Sha256Hex(&image[p.sector * kSector], hit->length),
                Sha256Hex(p.bytes.data(), p.bytes.size()));
    }
  }
  // Anything else that answered lies inside a file that the sweep walks sector by sector.
  for (const Hit& h : hits) {
    const bool placedHere = std::any_of(placed.begin(), placed.end(),
                                        [&](const Placed& p) { return p.sector == h.sector; });
    if (!placedHere) {
      auto owner = std::find_if(placed.begin(), placed.end(), [&](const Placed& p) {
        return h.sector > p.sector && h.sector < p.sector + (p.bytes.size() + kSector - 1) / kSector;
      });
      EXPECT_NE(owner, placed.end()) << "a hit in the filler at sector " << h.sector;
    }
  }

  // The fast table path and the plain row walk agree on every sector of the image, one by one
  // and as one large buffer.
  for (uint64_t s = 0; s < sectors; ++s) {
    disk.Aim(s, 1, 0);
    const TableMatch fast = MatchFileTypeTable(&image[s * kSector], 512);
    disk.Aim(s, 1, 0);
    const TableMatch walk = MatchFileTypeTableByWalk(&image[s * kSector], 512);
    ASSERT_EQ(fast.row, walk.row) << s;
    ASSERT_EQ(fast.answer, walk.answer) << s;
  }
  for (uint32_t mode : {0u, static_cast<uint32_t>(kClassifySkipMpeg)}) {
    for (uint64_t from = 0; from < sectors;) {
      disk.Aim(from, 1, 0);
      const SectorClass fast = ClassifySectors(&image[from * kSector], (sectors - from) * kSector, from, mode);
      disk.Aim(from, 1, 0);
      const SectorClass walk = ClassifySectors(&image[from * kSector], (sectors - from) * kSector, from, mode | kClassifyByWalk);
      ASSERT_EQ(fast.sector, walk.sector);
      ASSERT_EQ(fast.match.answer, walk.match.answer);
      ASSERT_EQ(fast.metadata, walk.metadata);
      from += static_cast<uint64_t>(fast.sector) + 1;
    }
  }
}

// Files whose own structure tells their end, laid in random filler that runs on right after
// their last byte (no zero tail to tell the end by): each is carved to exactly its bytes.
struct StructuredSample {
  const char* file;
  const char* command;  // run in the scratch folder; {} is the file name
  FileTypeId type;
};

#define FF "ffmpeg -y -nostdin -hide_banner -loglevel error -bitexact "
const char kPalVcd[] = FF "-f lavfi -i testsrc=d=1:s=352x288:r=25 -f lavfi -i sine=d=1 -target pal-vcd {}";
const char kNtscVcd[] = FF "-f lavfi -i testsrc=d=1:s=352x240:r=30000/1001 -f lavfi -i sine=d=1 -target ntsc-vcd {}";
const char kMplexVcd[] =
    FF "-f lavfi -i testsrc=d=1:s=352x288:r=25 -c:v mpeg1video -b:v 1150k -f mpeg1video v1.m1v && "
    FF "-f lavfi -i sine=d=1:sample_rate=44100 -ac 2 -c:a mp2 -b:a 224k a1.mp2 && "
    "mplex -v 0 -f 1 -o {} v1.m1v a1.mp2";
const char kMplexUserVcd[] =
    FF "-f lavfi -i testsrc=d=1:s=352x288:r=25 -c:v mpeg1video -b:v 1500k -f mpeg1video v3.m1v && "
    FF "-f lavfi -i sine=d=1:sample_rate=44100 -ac 2 -c:a mp2 -b:a 192k a3.mp2 && "
    "mplex -v 0 -f 2 -r 1800 -o {} v3.m1v a3.mp2";
const char kMplexSvcd[] =
    FF "-f lavfi -i testsrc=d=1:s=480x576:r=25 -c:v mpeg2video -b:v 2000k -f mpeg2video v2.m2v && "
    FF "-f lavfi -i sine=d=1:sample_rate=44100 -ac 2 -c:a mp2 -b:a 224k a2.mp2 && "
    "mplex -v 0 -f 4 -o {} v2.m2v a2.mp2";
// Three stuffing bytes in every pack header of an ffmpeg DVD stream.
const char kStuffedVob[] =
    FF "-f lavfi -i testsrc=d=1:s=64x48:r=25 -c:v mpeg2video -f vob plain.vob && python3 -c '"
    R"PY(d = open("plain.vob", "rb").read()
o = bytearray()
i = 0
while i + 4 <= len(d) and d[i:i + 3] == b"\0\0\1" and d[i + 3] != 0xB9:
    if d[i + 3] == 0xBA:
        h = bytearray(d[i:i + 14])
        h[13] = (h[13] & 0xF8) | 3
        o += h + b"\xff" * 3
        i += 14 + (d[i + 13] & 7)
    else:
        n = 6 + (d[i + 4] << 8 | d[i + 5])
        o += d[i:i + n]
        i += n
assert i > 10000
open("{}", "wb").write(o + d[i:]))PY"
    "'";
// ffmpeg's placeholder box before the media data taken into a 64-bit size, as ffmpeg itself
// does past 4 GiB: the data stays where the movie box says it is.
const char kLargeMdat[] =
    FF "-f lavfi -i testsrc=d=1:s=64x48:r=25 -c:v mpeg4 small.mp4 && python3 -c '"
    R"PY(import struct
d = open("small.mp4", "rb").read()
at = struct.unpack(">I", d[:4])[0]
assert d[at + 4:at + 8] == b"free" and d[at + 12:at + 16] == b"mdat"
size = struct.unpack(">I", d[at + 8:at + 12])[0]
open("{}", "wb").write(d[:at] + struct.pack(">I4sQ", 1, b"mdat", size + 8) + d[at + 16:]))PY"
    "'";
#define TONE(rate, file) FF "-f lavfi -i sine=d=1:sample_rate=" rate " -metadata title=" file " -c:a libmp3lame -write_id3v1 true " file ".mp3"
// ReplayGain tags: an APEv2 tag (header, items, footer) before the ID3v1 tag.
const char kReplayGain[] = TONE("44100", "rg") " && mp3gain -q -r -k rg.mp3 >/dev/null && cp rg.mp3 {}";
// A Lyrics3 v2 tag (its fields, its size and "LYRICS200") before the ID3v1 tag.
const char kLyrics3[] = TONE("44100", "ly") " && python3 -c '"
    R"PY(d = open("ly.mp3", "rb").read()
assert d[-128:-125] == b"TAG"
fields = b"IND0000210" + b"LYR00010[00:00]hey"
tag = b"LYRICSBEGIN" + fields + b"%06d" % (11 + len(fields)) + b"LYRICS200"
open("{}", "wb").write(d[:-128] + tag + d[-128:]))PY"
    "'";
const char kCatOfTwo[] = TONE("44100", "c1") " && " TONE("44100", "c2") " && cat c1.mp3 c2.mp3 > {}";
const char kConcatRates[] = TONE("44100", "r1") " && " TONE("48000", "r2") " && "
    "printf \"file r1.mp3\\nfile r2.mp3\\n\" > list.txt && "
    FF "-f concat -safe 0 -i list.txt -c copy {}";
// A phone's motion photo: the photo, its XMP naming the video's length, the video after it.
const char kMicroVideo[] =
    "convert -size 160x120 -seed 7 plasma:fractal -quality 85 mp.jpg && "
    FF "-f lavfi -i testsrc=d=1:s=64x48:r=25 -c:v mpeg4 mv.mp4 && "
    "exiftool -q -o mx.jpg -XMP-GCamera:MicroVideo=1 -XMP-GCamera:MicroVideoVersion=1 "
    "-XMP-GCamera:MicroVideoOffset=$(stat -c %s mv.mp4) mp.jpg && cat mx.jpg mv.mp4 > {}";
const char kContainerVideo[] =
    "convert -size 150x110 -seed 9 plasma:fractal -quality 85 cp.jpg && "
    FF "-f lavfi -i testsrc=d=1:s=64x48:r=25 -c:v mpeg4 cv.mp4 && "
    "printf '%s' '<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:Camera=\"http://ns.google.com/photos/1.0/camera/\" "
    "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" "
    "Camera:MotionPhoto=\"1\" Camera:MotionPhotoVersion=\"1\"><Container:Directory><rdf:Seq>"
    "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li>"
    "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\" Item:Length=\"'$(stat -c %s cv.mp4)'\" Item:Padding=\"0\"/></rdf:li>"
    "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>' > c.xmp && "
    "exiftool -q -o cx.jpg '-xmp<=c.xmp' cp.jpg && cat cx.jpg cv.mp4 > {}";
// A multi-picture file: an APP2 "MPF" index after the first image's APP0 naming the second
// image, appended after the first; exiftool reads the second image back from the index.
const char kMultiPicture[] =
    "convert -size 160x120 -seed 10 plasma:fractal -quality 85 m1.jpg && "
    "convert -size 120x90 -seed 11 plasma:fractal -quality 80 m2.jpg && python3 -c '"
    R"PY(import struct
p = open("m1.jpg", "rb").read()
s = open("m2.jpg", "rb").read()
assert p[2:4] == b"\xff\xe0"
k = 4 + struct.unpack(">H", p[4:6])[0]
def app2(primary):
    ifd = struct.pack(">H", 3) + struct.pack(">HHI4s", 0xB000, 7, 4, b"0100")
    ifd += struct.pack(">HHII", 0xB001, 4, 1, 2) + struct.pack(">HHII", 0xB002, 7, 32, 50) + struct.pack(">I", 0)
    entries = struct.pack(">IIIHH", 0x20030000, primary, 0, 0, 0)
    entries += struct.pack(">IIIHH", 0x00020002, len(s), max(primary - k - 8, 0), 0, 0)
    body = b"MPF\0" + b"MM\0*" + struct.pack(">I", 8) + ifd + entries
    return b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body
primary = len(p) + len(app2(0))
open("{}", "wb").write(p[:k] + app2(primary) + p[k:] + s))PY"
    "' && exiftool -b -MPImage2 {} | cmp - m2.jpg";
#undef TONE
#undef FF

const std::vector<StructuredSample>& StructuredSamples() {
  // An Exif JPEG whose APP1 segment holds a thumbnail, itself a JPEG with its own end marker.
  static const std::string exif =
      "convert -size 40x30 gradient:red-blue thumb.jpg && "
      "convert -size 300x200 -seed 4 plasma:fractal -quality 80 main.jpg && "
      "python3 -c \"import struct; t=open('thumb.jpg','rb').read(); m=open('main.jpg','rb').read(); "
      "ifd0=struct.pack('<H',0)+struct.pack('<I',26); "
      "ifd1=struct.pack('<H',2)+struct.pack('<HHII',0x201,4,1,56)+struct.pack('<HHII',0x202,4,1,len(t))+struct.pack('<I',0); "
      "tiff=b'II*'+b'\\0'+struct.pack('<I',8)+ifd0+b'\\0'*12+ifd1+b'\\0'*(56-26-30)+t; "
      "app1=b'Exif\\0\\0'+tiff; "
      "open('{}','wb').write(b'\\xff\\xd8\\xff\\xe1'+struct.pack('>H',len(app1)+2)+app1+m[2:])\"";
  static const std::vector<StructuredSample> samples = {
      {"a.jpg", "convert -size 400x300 -seed 3 plasma:fractal -quality 90 {}", kFileTypeJpg},
      {"b.jpg", "convert -size 320x240 -seed 5 plasma:fractal ppm:- | cjpeg -progressive -quality 75 > {}", kFileTypeJpg},
      {"c.jpg", "convert -size 256x200 -seed 6 plasma:fractal ppm:- | cjpeg -restart 1 -quality 85 > {}", kFileTypeJpg},
      {"d.jpg", exif.c_str(), kFileTypeJpg},
      {"e.mp3", "ffmpeg -y -nostdin -hide_banner -loglevel error -bitexact -f lavfi -i sine=d=2:sample_rate=44100 -c:a libmp3lame {}", kFileTypeMp3},
      {"f.mp3", "ffmpeg -y -nostdin -hide_banner -loglevel error -bitexact -f lavfi -i sine=d=1:sample_rate=22050 -c:a libmp3lame -b:a 32k -write_id3v1 true {}", kFileTypeMp3},
      {"g.mp4", "ffmpeg -y -nostdin -hide_banner -loglevel error -bitexact -f lavfi -i testsrc=d=1:s=64x48:r=25 -c:v mpeg4 {}", kFileTypeMp4},
      {"h.mp4", "ffmpeg -y -nostdin -hide_banner -loglevel error -bitexact -f lavfi -i testsrc=d=1:s=64x48:r=25 -c:v mpeg4 -movflags +faststart {}", kFileTypeMp4},
      {"i.mpg", "ffmpeg -y -nostdin -hide_banner -loglevel error -bitexact -f lavfi -i testsrc=d=1:s=64x48:r=25 -c:v mpeg1video -f mpeg {}", kFileTypeMpeg},
      {"j.vob", "ffmpeg -y -nostdin -hide_banner -loglevel error -bitexact -f lavfi -i testsrc=d=1:s=64x48:r=25 -c:v mpeg2video -f vob {}", kFileTypeMpeg},
      // Video CD streams: zero bytes fill each 2,324-byte pack (ffmpeg's, to the last pack's
      // end; mplex's end with the program end code), and an SVCD's MPEG-2 packs.
      {"k.mpg", kPalVcd, kFileTypeMpeg},
      {"l.mpg", kNtscVcd, kFileTypeMpeg},
      {"m.mpg", kMplexVcd, kFileTypeMpeg},
      {"m2.mpg", kMplexUserVcd, kFileTypeMpeg},
      {"n.mpg", kMplexSvcd, kFileTypeMpeg},
      // A DVD stream whose pack headers carry stuffing bytes.
      {"o.vob", kStuffedVob, kFileTypeMpeg},
      // An MP4 whose media data box has a 64-bit size (as ffmpeg writes past 4 GiB).
      {"p.mp4", kLargeMdat, kFileTypeMp4},
      // MP3s with the tags that follow the frames, and streams joined without re-encoding.
      {"q.mp3", kReplayGain, kFileTypeMp3},
      {"r.mp3", kLyrics3, kFileTypeMp3},
      {"s.mp3", kCatOfTwo, kFileTypeMp3},
      {"t.mp3", kConcatRates, kFileTypeMp3},
      // JPEGs whose own header names what follows the first image: a motion photo's video (by
      // GCamera's offset and by the Container directory) and a multi-picture file's image.
      {"u.jpg", kMicroVideo, kFileTypeJpg},
      {"v.jpg", kContainerVideo, kFileTypeJpg},
      {"w.jpg", kMultiPicture, kFileTypeJpg},
  };
  return samples;
}

TEST_F(CarveImageTest, FilesInRandomFillerAreCarvedToTheirLastByte) {
  if (!ToolWorks("convert -version") || !ToolWorks("ffmpeg -version") || !ToolWorks("cjpeg -version") ||
      !ToolWorks("command -v mplex") || !ToolWorks("exiftool -ver") || !ToolWorks("mp3gain -v"))
    GTEST_SKIP() << "needs imagemagick, ffmpeg, libjpeg-turbo-progs, mjpegtools, libimage-exiftool-perl "
                    "and mp3gain (scripts/packages.d/test-carving.txt)";
  ScratchDir work;
  std::mt19937 rng(20261219);
  ByteVec image;
  auto filler = [&](uint64_t bytes) {
    for (uint64_t i = 0; i < bytes; ++i) image.push_back(static_cast<uint8_t>(rng()));
  };
  struct Laid {
    const StructuredSample* sample;
    ByteVec bytes;
    uint64_t sector;
  };
  std::vector<Laid> laid;
  filler(5 * kSector);
  for (const StructuredSample& s : StructuredSamples()) {
    std::string cmd = s.command;
    for (size_t at; (at = cmd.find("{}")) != std::string::npos;) cmd.replace(at, 2, s.file);
    std::string out;
    ASSERT_EQ(RunCommand("cd '" + work.path() + "' && " + cmd + " 2>&1", &out), 0) << cmd << "\n" << out;
    Laid l{&s, ReadFileBytes(work.File(s.file)), image.size() / kSector};
    ASSERT_FALSE(l.bytes.empty()) << s.file;
    image.insert(image.end(), l.bytes.begin(), l.bytes.end());
    // Random bytes right after the last one, then whole random sectors.
    filler((kSector - image.size() % kSector) % kSector + kSector * (1 + rng() % 40));
    laid.push_back(std::move(l));
  }
  filler(300 * kSector);
  const uint64_t sectors = image.size() / kSector;
  CarveImage disk(image, "filler.img");
  ASSERT_TRUE(disk.opened());
  const std::vector<Hit> hits = Sweep(&disk, sectors, image);
  for (const Laid& l : laid) {
    SCOPED_TRACE(l.sample->file);
    auto hit = std::find_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.sector == l.sector; });
    ASSERT_NE(hit, hits.end()) << "not found at sector " << l.sector;
    EXPECT_EQ(hit->type, l.sample->type);
    EXPECT_EQ(hit->length, l.bytes.size());
    if (hit->length == l.bytes.size()) {
      EXPECT_EQ(Sha256Hex(&image[l.sector * kSector], hit->length), Sha256Hex(l.bytes.data(), l.bytes.size()));
    }
  }
}

int32_t CountRecoverCalls(void* context, int32_t, int32_t, uint32_t, const char*) {
  ++*static_cast<int*>(context);
  return 0;
}

TEST_F(CarveImageTest, CarvingEngineRecordsRecoversAndPreviewsTheFiles) {
  REQUIRE_RAW_IMAGE(raw);
  ScopedDataHome home;
  ScratchDir out;
  const ByteVec& image = raw.bytes;
  const uint64_t sectors = image.size() / kSector;
  CarveImage source(image, "raw.img");
  CFileTypeRecovery engine;
  ASSERT_EQ(engine.OpenImage(source.path(), 'X'), 0);
  int recoverCalls = 0;
  engine.SetProgressCallback(nullptr, CountRecoverCalls, &recoverCalls, 90);

  uint64_t found = 0;
  std::vector<std::pair<uint64_t, uint64_t>> advances;  // sector, advance
  for (uint64_t s = 0; s < sectors;) {
    uint64_t advance = 1;
    const int32_t rc = engine.CarveSector(512, &image[s * kSector], 512, s, s, sectors, -1,
                                          source.disk(), &advance, &found);
    ASSERT_TRUE(rc == 0 || rc == winerr::kInvalidParameter) << rc;
    if (rc == 0) advances.push_back({s, advance});
    s += advance;
  }
  EXPECT_EQ(engine.GetItemCount(), found);
  RecordList records;
  ASSERT_EQ(engine.GetFolderItems(nullptr, 0, &records), 0);
  ASSERT_EQ(records.size(), found);
  uint32_t count = 0;
  EXPECT_EQ(engine.CountSubtreeFiles(nullptr, 0, &count), 0);
  EXPECT_EQ(count, found);

  for (size_t i = 0; i < raw.placed.size(); ++i) {
    const Placed& p = raw.placed[i];
    SCOPED_TRACE(p.sample->file);
    auto record = std::find_if(records.begin(), records.end(), [&](const FoundFileRecord& r) {
      return r.entrySector == p.sector;
    });
    ASSERT_NE(record, records.end());
    // Copies: the record's fields are packed.
    const uint32_t kind = record->engineKind, check = record->contentCheck;
    const uint32_t clusterBytes = record->clusterBytes;
    const uint16_t letter = record->driveLetter;
    const uint64_t size = record->size;
    EXPECT_EQ(kind, kEngineCarving);
    EXPECT_EQ(check, 1u);
    EXPECT_EQ(clusterBytes, kClusterBytesNone);
    EXPECT_EQ(letter, 'X');
    EXPECT_EQ(RecordName(*record),
              std::to_string(p.sector) + "." + FileTypeExtension(p.sample->type));
    EXPECT_EQ(size, ExpectedLength(raw, i));
    auto step = std::find_if(advances.begin(), advances.end(),
                             [&](const auto& a) { return a.first == p.sector; });
    ASSERT_NE(step, advances.end());
    const bool oneSector = p.sample->type == kFileTypeBmp || p.sample->type == kFileTypeIco ||
                           p.sample->type == kFileTypeWav || p.sample->type == kFileTypeAvi ||
                           p.sample->type == kFileTypeWmv;
    EXPECT_EQ(step->second, oneSector ? 1 : (size + kSector - 1) / kSector);
    if (p.sample->expect != Expect::kWholeFile) continue;
    const RecoveredItem made = RecoverLikeTheRun(engine, *record, out.File("recovered"));
    ASSERT_EQ(made.result, 0);
    EXPECT_EQ(made.path, out.File("recovered/" + RecordName(*record)));
    EXPECT_EQ(Sha256OfFile(made.path), Sha256Hex(p.bytes.data(), p.bytes.size()));
  }
  EXPECT_GT(recoverCalls, 0);

  // Previews: pictures to tmp.jpg, audio and video to tmp.avi, documents under their own name,
  // anything else into the caller's buffer.
  auto recordOf = [&](FileTypeId type) {
    return *std::find_if(records.begin(), records.end(), [&](const FoundFileRecord& r) {
      return LowerExtensionOf(RecordName(r)) == FileTypeExtension(type);
    });
  };
  struct PreviewCase {
    FileTypeId type;
    std::string file;
  } previews[] = {{kFileTypeJpg, "tmp.jpg"}, {kFileTypeMp3, "tmp.avi"}, {kFileTypePdf, ""}};
  for (const PreviewCase& c : previews) {
    const FoundFileRecord r = recordOf(c.type);
    std::string path;
    uint32_t length = 0;
    ASSERT_EQ(engine.Preview(&r, &path, nullptr, &length, nullptr, nullptr), 0);
    const std::string expected = c.file.empty() ? RecordName(r) : c.file;
    EXPECT_EQ(path.substr(path.size() - expected.size()), expected);
    EXPECT_NE(path.find("/ScanLog/"), std::string::npos);
    const uint64_t size = r.size;
    EXPECT_EQ(ReadFileBytes(path).size(), size);
  }
  const FoundFileRecord db = recordOf(kFileTypeDb);
  uint8_t head[100];
  uint32_t length = sizeof head;
  std::string path;
  ASSERT_EQ(engine.Preview(&db, &path, head, &length, nullptr, nullptr), 0);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(length, sizeof head);
  EXPECT_EQ(std::memcmp(head, "SQLite format 3", 15), 0);

  // Carved files have no folders; a file of size 0 is recovered empty without a report.
  RecordList none;
  EXPECT_EQ(engine.GetFolderItems(&records[0], 1, &none), 0);
  EXPECT_TRUE(none.empty());
  FoundFileRecord empty = records[0];
  empty.size = 0;
  recoverCalls = 0;
  const RecoveredItem emptyFile = RecoverLikeTheRun(engine, empty, out.File("empty"));
  EXPECT_EQ(emptyFile.result, 0);
  EXPECT_TRUE(OutputPathExists(emptyFile.path));
  EXPECT_TRUE(ReadFileBytes(emptyFile.path).empty());
  EXPECT_EQ(recoverCalls, 0);
  RecoveryOutput nothing;
  EXPECT_EQ(engine.RecoverInto(nullptr, &nothing), winerr::kInvalidParameter);

  RecordList jpegs;
  EXPECT_EQ(engine.GetItemsByType(".jpg", &jpegs), 1);
  ASSERT_FALSE(jpegs.empty());
  for (const FoundFileRecord& r : jpegs) EXPECT_EQ(LowerExtensionOf(RecordName(r)), "jpg");
}

std::vector<uint64_t>* gReportedPositions = nullptr;

int32_t RecordPosition(void*, int32_t, int32_t, int32_t, uint64_t position, uint64_t, uint64_t,
                       uint32_t) {
  gReportedPositions->push_back(position);
  return 0;
}

// The read-ons take the sweep's window where it holds their sectors and read it on at its end.
// With windows so small that read-ons cross, extend and outrun them at every offset, the files,
// types, lengths, transport-stream extents and progress reports are those of plain reads.
// The deep scan of the raw image with a cap on carved records: the first files on the disk are
// kept, and the engine says which cap cut the list only when a further file was kept out.
TEST_F(CarveImageTest, TheCapOnCarvedRecordsKeepsTheFirstFilesAndSaysWhenItCutTheList) {
  REQUIRE_RAW_IMAGE(raw);
  CarveImage source(raw.bytes, "raw.img");
  const auto scan = [&](uint32_t cap, uint32_t* capReached) {
    ScopedDataHome home;
    ResetCarveState();
    auto engine = CreateEngineForImage(source.path(), 1001, kScanModeDeep);
    auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
    EXPECT_NE(deep, nullptr);
    if (deep == nullptr) return std::vector<uint64_t>{};
    if (cap != 0) deep->SetRecordCapOfParts(cap);
    EXPECT_EQ(engine->Scan(nullptr), 0);
    *capReached = engine->RecordCapReached();
    RecordList files;
    EXPECT_EQ(engine->GetFolderItems(nullptr, 0, &files), 0);
    EXPECT_EQ(engine->GetItemCount(), files.size());
    std::vector<uint64_t> sectors;
    for (const auto& r : files) sectors.push_back(r.entrySector);
    std::sort(sectors.begin(), sectors.end());
    return sectors;
  };
  uint32_t reached = 1;
  const std::vector<uint64_t> all = scan(0, &reached);
  EXPECT_EQ(reached, 0u);
  ASSERT_GE(all.size(), 3u);
  const auto n = static_cast<uint32_t>(all.size());
  struct Case {
    uint32_t cap, listed, reached;
  };
  for (const Case& c : {Case{n + 1, n, 0}, Case{n, n, 0}, Case{n - 1, n - 1, n - 1}, Case{1, 1, 1}}) {
    SCOPED_TRACE(c.cap);
    const std::vector<uint64_t> kept = scan(c.cap, &reached);
    EXPECT_EQ(reached, c.reached);
    ASSERT_EQ(kept.size(), c.listed);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()));
  }
}

int32_t CountScanReports(void* context, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t,
                         uint32_t) {
  ++*static_cast<int*>(context);
  return 0;
}

// Two scans' carving parts in one process, on two threads at once, each carve as they do
// alone: every scan's carving state (the flags linking its carves, its transport streams, its
// read-on buffer and its progress hooks) is its own.
TEST_F(CarveImageTest, TwoScansOnTwoThreadsCarveAsEachAlone) {
  REQUIRE_RAW_IMAGE(raw);
  ScopedDataHome home;
  // The second image holds the same files at other sectors, swept from the first of them (its
  // store has a name of its own).
  constexpr uint64_t kShift = 77;
  ByteVec shifted;
  std::mt19937 rng(11);
  for (uint64_t i = 0; i < kShift * kSector; ++i) shifted.push_back(static_cast<uint8_t>(rng()));
  shifted.insert(shifted.end(), raw.bytes.begin(), raw.bytes.end());
  CarveImage first(raw.bytes, "first.img");
  CarveImage second(shifted, "second.img");
  struct Result {
    std::vector<std::string> files;
    int reports = 0;
  };
  const auto carve = [](CarveImage* image, const ByteVec* bytes, uint64_t from, std::string store,
                        Result* out) {
    const uint64_t sectors = bytes->size() / kSector;
    CFileTypeRecovery engine;
    engine.SetProgressCallback(CountScanReports, nullptr, &out->reports, 90);
    SweepStart start;
    start.imagePath = image->path();
    start.startSector = from;
    start.sectorCount = sectors - from;
    start.sectorSize = 512;
    start.savedStore = store;  // every run a store of its own
    if (engine.BeginSweep(start) != 0) return;
    uint64_t found = 0;
    for (uint64_t s = from; s < sectors;) {
      uint64_t advance = 1;
      engine.CarveSector(512, &(*bytes)[s * kSector], 512, s, s - from, sectors - from, -1,
                         image->disk(), &advance, &found);
      s += advance;
    }
    RecordList files;
    if (engine.GetFolderItems(nullptr, 0, &files) != 0) return;
    for (const FoundFileRecord& r : files) {
      const uint64_t sector = r.entrySector, size = r.size;
      out->files.push_back(RecordName(r) + " " + std::to_string(sector) + " " + std::to_string(size));
    }
    std::sort(out->files.begin(), out->files.end());
  };
  Result aloneFirst, aloneSecond;
  carve(&first, &raw.bytes, 0, "alone_first", &aloneFirst);
  carve(&second, &shifted, kShift, "alone_second", &aloneSecond);
  ASSERT_EQ(aloneFirst.files.size(), aloneSecond.files.size());
  ASSERT_GE(aloneFirst.files.size(), raw.placed.size());
  EXPECT_GT(aloneFirst.reports, 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Result togetherFirst, togetherSecond;
    const std::string n = std::to_string(round);
    std::thread a(carve, &first, &raw.bytes, 0, "first_" + n, &togetherFirst);
    std::thread b(carve, &second, &shifted, kShift, "second_" + n, &togetherSecond);
    a.join();
    b.join();
    EXPECT_EQ(togetherFirst.files, aloneFirst.files);
    EXPECT_EQ(togetherSecond.files, aloneSecond.files);
    EXPECT_EQ(togetherFirst.reports, aloneFirst.reports);
    EXPECT_EQ(togetherSecond.reports, aloneSecond.reports);
  }
}

// The sweep's periodic save begins the consumers again on their stores: a cap that already kept
// a file out still says so, and the reopened store takes no more carved files.
TEST_F(CarveImageTest, AStoreBegunAgainMidSweepKeepsTheCapAndItsWord) {
  REQUIRE_RAW_IMAGE(raw);
  ScopedDataHome home;
  const ByteVec& image = raw.bytes;
  const uint64_t sectors = image.size() / kSector;
  CarveImage source(image, "raw.img");
  CFileTypeRecovery engine;
  engine.SetRecordCap(2);
  SweepStart start;
  start.imagePath = source.path();
  start.sectorCount = sectors;
  ASSERT_EQ(engine.BeginSweep(start), 0);
  uint64_t found = 0;
  const auto carveFrom = [&](uint64_t s, uint64_t end) {
    while (s < end) {
      uint64_t advance = 1;
      engine.CarveSector(512, &image[s * kSector], 512, s, s, sectors, -1, source.disk(), &advance, &found);
      s += advance;
    }
  };
  const uint64_t half = raw.placed[raw.placed.size() / 2].sector;
  carveFrom(0, half);
  ASSERT_EQ(engine.RecordCapReached(), 2u);
  const std::string path = engine.store()->RecordPath();
  start.savedStore = path.substr(path.rfind('/') + 1);
  ASSERT_EQ(engine.BeginSweep(start), 0);
  EXPECT_EQ(engine.RecordCapReached(), 2u);
  carveFrom(half, sectors);
  EXPECT_EQ(engine.store()->RecordCount(), 2u);
  EXPECT_EQ(found, 2u);
}

TEST_F(CarveImageTest, ReadOnsFromTheSweepWindowMeasureAsPlainReads) {
  REQUIRE_RAW_IMAGE(raw);
  // The real files twice, shifted against each other by random and zero sectors.
  ByteVec image = raw.bytes;
  std::mt19937 rng(7);
  for (int i = 0; i < 333 * 512; ++i) image.push_back(static_cast<uint8_t>(rng()));
  image.resize(image.size() + 77 * 512, 0);
  image.insert(image.end(), raw.bytes.begin(), raw.bytes.end());
  const uint64_t sectors = image.size() / kSector;
  CarveImage disk(image, "raw.img");
  ASSERT_TRUE(disk.opened());

  struct Run {
    std::vector<Hit> hits;
    std::vector<uint64_t> reports;
    std::vector<MpegTsExtent> streams;
  };
  auto run = [&](SweepReader* reader) {
    Run r;
    ResetCarveState();
    CarveContext& ctx = GetCarveContext();
    gReportedPositions = &r.reports;
    ctx.scanCallback = RecordPosition;
    ctx.lender = reader;
    if (reader == nullptr) {
      r.hits = Sweep(&disk, sectors, image);
    } else {
      reader->Begin(0, sectors);
      r.hits = SweepWith(&disk, sectors, [&](uint64_t s) {
        const uint8_t* data = nullptr;
        const uint8_t* flags = nullptr;
        EXPECT_EQ(reader->View(s, 1, nullptr, nullptr, &data, &flags), 1);
        return data;
      });
    }
    ctx.lender = nullptr;
    ctx.scanCallback = nullptr;
    gReportedPositions = nullptr;
    r.streams = MpegTsCarveList();
    return r;
  };
  const Run plain = run(nullptr);
  ASSERT_GE(plain.hits.size(), 2 * raw.placed.size());
  for (uint32_t block : {1u, 9u, 128u, 129u, 300u, 2048u}) {
    SCOPED_TRACE(block);
    SweepReader reader(disk.disk(), 512, block, 3);
    const Run lent = run(&reader);
    EXPECT_EQ(lent.hits, plain.hits);
    EXPECT_EQ(lent.reports, plain.reports);
    ASSERT_EQ(lent.streams.size(), plain.streams.size());
    for (size_t i = 0; i < plain.streams.size(); ++i) {
      EXPECT_EQ(lent.streams[i].firstSector, plain.streams[i].firstSector);
      EXPECT_EQ(lent.streams[i].lastSector, plain.streams[i].lastSector);
    }
  }
}

// An engine's progress hooks and read-on buffer are its own: the thread's context never
// carries them, during the engine's life or after it.
TEST_F(CarveImageTest, AnEngineKeepsItsProgressCallbackToItself) {
  int calls = 0;
  {
    CFileTypeRecovery engine;
    engine.SetProgressCallback(nullptr, CountRecoverCalls, &calls, 90);
    EXPECT_EQ(engine.carveContext().callbackContext, &calls);
    EXPECT_NE(engine.carveContext().readBuffer, nullptr);
    EXPECT_EQ(GetCarveContext().callbackContext, nullptr);
  }
  EXPECT_EQ(GetCarveContext().callbackContext, nullptr);
  EXPECT_EQ(GetCarveContext().recoverCallback, nullptr);
}


// The first 512-byte sector of a fixture image that `wanted` accepts (empty when none does).
template <class Wanted>
ByteVec FirstSectorWhere(const std::string& image, Wanted&& wanted) {
  const ByteVec bytes = ReadFileBytes(FixturePath(image));
  for (size_t at = 0; at + kSector <= bytes.size(); at += kSector) {
    if (wanted(&bytes[at])) return ByteVec(bytes.begin() + at, bytes.begin() + at + kSector);
  }
  return {};
}

// A length taken from a header jumps over what lies inside it: a FAT folder or an NTFS file
// record there ends the carved file, as a file start would, so that the sweep still gives it to
// its engine.
TEST(CarveSpan, AFolderOrFileRecordInsideACarvedSpanEndsTheFile) {
  for (const char* image : {"fat32.img", "ntfs.img"}) REQUIRE_FIXTURE(image);
  const ByteVec subDir = FirstSectorWhere("fat32.img", [](const uint8_t* s) {
    return IsDotDirPair(s) != 0;
  });
  const ByteVec dirEntries = FirstSectorWhere("fat32.img", [](const uint8_t* s) {
    return s[0] != '.' && IsPlausibleDirCluster(s, kSector) != 0;
  });
  const ByteVec fileRecord = FirstSectorWhere("ntfs.img", [](const uint8_t* s) {
    return std::memcmp(s, "FILE", 4) == 0;
  });
  ASSERT_FALSE(subDir.empty() || dirEntries.empty() || fileRecord.empty());
  // A bitmap's length comes from its header; a JPEG without its end runs on to the next file.
  ByteVec bmp(54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  const uint32_t size = 32 * kSector;
  std::memcpy(&bmp[2], &size, 4);
  bmp[10] = 54;
  bmp[14] = 40;
  const ByteVec jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
  struct Case {
    const char* what;
    const ByteVec* header;
    const ByteVec* planted;  // at sector 9 of the 64-sector source
    uint64_t sectors;        // the carved length
    uint64_t advance;
  } cases[] = {
      {"bitmap, nothing inside", &bmp, nullptr, 32, 1},
      {"bitmap over a sub-directory", &bmp, &subDir, 9, 1},
      {"bitmap over directory entries", &bmp, &dirEntries, 9, 1},
      {"bitmap over a file record", &bmp, &fileRecord, 9, 1},
      {"jpeg, nothing inside", &jpeg, nullptr, 64, 64},
      {"jpeg over a sub-directory", &jpeg, &subDir, 9, 9},
      {"jpeg over directory entries", &jpeg, &dirEntries, 9, 9},
      {"jpeg over a file record", &jpeg, &fileRecord, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedDataHome home;
    ByteVec bytes(64 * kSector, 0x5A);
    Place(&bytes, 0, *c.header);
    if (c.planted) Place(&bytes, 9 * kSector, *c.planted);
    CarveImage source(bytes);
    ASSERT_TRUE(source.opened());
    CFileTypeRecovery engine;
    ASSERT_EQ(engine.OpenImage(source.path(), 'X'), 0);
    uint64_t advance = 0, found = 0;
    ASSERT_EQ(engine.CarveSector(512, bytes.data(), 512, 0, 0, 64, -1, source.disk(), &advance,
                                 &found),
              0);
    EXPECT_EQ(advance, c.advance);
    RecordList records;
    ASSERT_EQ(engine.GetFolderItems(nullptr, 0, &records), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].size, c.sectors * kSector);
  }
}
}  // namespace
