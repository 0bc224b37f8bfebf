/*
 * Checks the FAT parsing code from the boot sector down to single directory entries. Input comes
 * from two sources: sectors and entries assembled byte by byte in memory, where a test can spoil
 * one field at a time, and images written by mkfs.fat and mtools, which the machine must provide.
 * With real images the layout has to be parsed first, because its sector numbers are what the
 * tests use to cut the FAT, the root directory and a sub-directory out of the image bytes. Chains
 * decoded from the FAT are then compared with what mshowfat prints.
 */
#include "engine/structures/fat_structures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/file_time.h"
#include "test_support.h"

namespace {

// Stores the low byte first, as FAT does on disk, and silently drops bits above the lowest 16, so
// callers must choose a field wide enough for the value.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The defaults describe 512-byte sectors, one sector per cluster, one reserved sector, two FATs
// and 512 root entries (32 sectors). The volume size and both FAT sizes stay 0, so a test has to
// set the ones it relies on.
struct BootParams {
  uint32_t bytesPerSector = 512;
  uint32_t sectorsPerCluster = 1;
  uint32_t reserved = 1;
  uint32_t fats = 2;
  uint32_t rootEntries = 512;
  uint32_t fatSize16 = 0;
  uint32_t fatSize32 = 0;
  uint64_t total = 0;
  // Must point to at least 8 characters, since MakeBoot copies exactly 8 without looking for a
  // terminator.
  const char* typeText = "FAT16   ";
};

std::vector<uint8_t> MakeBoot(const BootParams& p) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  std::memcpy(&b[3], "MSWIN4.1", 8);
  Put16(&b[11], p.bytesPerSector);
  b[13] = static_cast<uint8_t>(p.sectorsPerCluster);
  Put16(&b[14], p.reserved);
  b[16] = static_cast<uint8_t>(p.fats);
  Put16(&b[17], p.rootEntries);
  // FAT has two fields for the sector count: a 16-bit one at offset 19 and a 32-bit one at offset
  // 32. The field that is not chosen stays 0. Fat16WithClusters(20000) gives 20191 sectors and
  // uses the first; 65525 clusters give 66070 and need the second.
  if (p.total < 65536)
    Put16(&b[19], static_cast<uint32_t>(p.total));
  else
    Put32(&b[32], static_cast<uint32_t>(p.total));
  Put16(&b[22], p.fatSize16);
  Put32(&b[36], p.fatSize32);
  // FAT32's root directory starts at this cluster; 2 is the lowest number a data cluster can have.
  Put32(&b[44], 2);
  std::memcpy(&b[82], p.typeText, 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// A 16-bit FAT volume with exactly `clusters` data clusters of one sector.
BootParams Fat16WithClusters(uint32_t clusters) {
  BootParams p;
  // Each entry takes 2 bytes and the first two entries describe no cluster, hence the +2; adding
  // 511 rounds up to whole sectors. For 4084 clusters: (8172 + 511) / 512 = 16 sectors.
  p.fatSize16 = ((clusters + 2) * 2 + 511) / 512;
  // One reserved sector, 32 root directory sectors and two FATs come before the clusters. These
  // numbers repeat BootParams' defaults and must change with them.
  p.total = 1 + 32 + 2ull * p.fatSize16 + clusters;
  return p;
}

// Builds a real FAT image with mkfs.fat and mtools inside the test's scratch folder.
class FatImage {
 public:
  // The image lies inside the scratch folder, so the ScratchDir must outlive this object.
  // --invariant keeps the volume id and times equal between runs. A constructor cannot use ASSERT,
  // so a failed mkfs.fat is recorded and the test carries on.
  FatImage(const ScratchDir& dir, const std::string& mkfsArgs, int sizeKiB) : path_(dir.File("v.img")) {
    const std::string cmd = "mkfs.fat -C " + mkfsArgs + " --invariant " + path_ + " " +
                            std::to_string(sizeKiB) + " >/dev/null 2>&1";
    EXPECT_EQ(RunCommand(cmd), 0) << cmd;
  }
  void Run(const std::string& mtoolsCommand) {
    // The variables stand before the command and so apply to that one command alone. They keep
    // mtools away from the user's configuration and its own geometry checks, and fix the time it
    // writes, so that directory entries do not depend on the clock.
    const std::string cmd = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null SOURCE_DATE_EPOCH=1623760496 TZ=UTC " +
                            mtoolsCommand + " >/dev/null 2>&1";
    EXPECT_EQ(RunCommand(cmd), 0) << cmd;
  }
  const std::string& path() const { return path_; }
  // Reads the file anew at each call. A vector taken before Run does not show what Run changed.
  std::vector<uint8_t> Bytes() const { return ReadFileBytes(path_); }

 private:
  std::string path_;
};

TEST(FatBootSector, RealImagesAreRecognisedWithTheirKind) {
  struct Case {
    const char* args;
    int sizeKiB;
    FatKind kind;
    uint32_t bytesPerSector;
  } cases[] = {
      {"-F 12", 1440, FatKind::kFat12, 512},
      {"-F 16", 16384, FatKind::kFat16, 512},
      {"-F 16 -S 4096", 65536, FatKind::kFat16, 4096},
      {"-F 32", 65536, FatKind::kFat32, 512},
      {"-F 32 -S 4096", 262144, FatKind::kFat32, 4096},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    FatImage image(dir, c.args, c.sizeKiB);
    const std::vector<uint8_t> bytes = image.Bytes();
    // Stops here when the image was not created, before the parser gets a pointer to too few
    // bytes.
    ASSERT_GE(bytes.size(), 4096u) << c.args;
    EXPECT_TRUE(IsFatBootSector(bytes.data())) << c.args;
    FatLayout layout;
    ASSERT_TRUE(ParseFatLayout(bytes.data(), bytes.size(), &layout)) << c.args;
    EXPECT_EQ(layout.kind, c.kind) << c.args;
    EXPECT_EQ(layout.bytesPerSector, c.bytesPerSector) << c.args;
    // Data start plus whole clusters must reach the volume's end, less the sectors too few to fill
    // a cluster. With 100 sectors, data from 10 and 4 sectors per cluster, 90 % 4 = 2 are left
    // over: 10 + 22 * 4 = 98 = 100 - 2.
    EXPECT_EQ(static_cast<uint64_t>(layout.dataStartSector) +
                  static_cast<uint64_t>(layout.clusterCount) * layout.sectorsPerCluster,
              layout.totalSectors - (layout.totalSectors - layout.dataStartSector) %
                                        layout.sectorsPerCluster)
        << c.args;
    // FAT32 keeps its root directory in an ordinary cluster chain, so it has no fixed root region
    // whose size could be checked.
    if (c.kind != FatKind::kFat32) {
      // Root directory size from the root entry count: 4096-byte sectors hold 512 entries
      // in 4 sectors, a floppy's 224 entries take 14.
      EXPECT_EQ(layout.rootDirSectors, (layout.rootEntryCount * 32 + c.bytesPerSector - 1) /
                                           c.bytesPerSector)
          << c.args;
      EXPECT_EQ(layout.dataStartSector, layout.rootDirStartSector + layout.rootDirSectors);
    }
  }
}

TEST(FatBootSector, RecognitionRules) {
  {
    // 4084 clusters pass the 12/16 test; 65525 are tried as FAT32 first and then accepted
    // by the 12/16 test.
    EXPECT_TRUE(IsFatBootSector(MakeBoot(Fat16WithClusters(4084)).data()));
    const auto b = MakeBoot(Fat16WithClusters(65525));
    EXPECT_FALSE(IsFat32BootSector(b.data()));
    EXPECT_TRUE(IsFatBootSector(b.data()));
    FatLayout l;
    ASSERT_TRUE(ParseFatLayout(b.data(), b.size(), &l));
    EXPECT_EQ(l.kind, FatKind::kFat16);
    // Clusters are numbered from 2, so the highest number is the count plus 1: 65526, or 0xFFF6.
    // One more would be 0xFFF7, which marks a bad cluster in FAT16.
    EXPECT_LE(l.clusterCount + 1, 0xFFF6u);
  }
  {
    // Only the sector size changes between the three checks. 1024 is a power of two and passes;
    // 768 is not, and 0 would leave nothing to divide by.
    BootParams p = Fat16WithClusters(20000);
    p.bytesPerSector = 1024;
    EXPECT_TRUE(IsFatBootSector(MakeBoot(p).data()));
    p.bytesPerSector = 768;
    EXPECT_FALSE(IsFatBootSector(MakeBoot(p).data()));
    p.bytesPerSector = 0;
    EXPECT_FALSE(IsFatBootSector(MakeBoot(p).data()));
  }
  {
    // BitLocker is recognised in two ways, by the id at offset 3 or by the bytes from 480 to 509.
    // The other fields still describe a valid FAT volume, so the refusal has to come from the
    // BitLocker check.
    auto b = MakeBoot(Fat16WithClusters(20000));
    std::memcpy(&b[3], "-FVE-FS-", 8);
    EXPECT_TRUE(IsBitLockerBootSector(b.data()));
    EXPECT_FALSE(IsFatBootSector(b.data()));
    b = MakeBoot(Fat16WithClusters(20000));
    std::memset(&b[480], 0x78, 8);
    std::memset(&b[488], 0xFF, 19);
    b[507] = 0x00, b[508] = 0x1F, b[509] = 0x2C;
    EXPECT_TRUE(IsBitLockerBootSector(b.data()));
    EXPECT_FALSE(IsFatBootSector(b.data()));
  }
  {
    // FATs larger than the volume: the cluster count would wrap to a FAT32-sized number.
    BootParams p;
    // The two FATs alone take 131072 of the 100000 sectors. With the reserved and root sectors the
    // data area is -31105 sectors, which as a 32-bit unsigned number divided by 128 gives 33554188
    // clusters.
    p.sectorsPerCluster = 128;
    p.fatSize16 = 0;
    p.fatSize32 = 0x10000;
    p.total = 100000;
    p.typeText = "FAT32   ";
    EXPECT_FALSE(IsFatBootSector(MakeBoot(p).data()));
  }
  {
    // No signature, no FATs, sectors per cluster not a power of two.
    auto b = MakeBoot(Fat16WithClusters(20000));
    // Each defect is put into a freshly built valid sector, so a refusal can only come from that
    // one byte.
    b[511] = 0;
    EXPECT_FALSE(IsFatBootSector(b.data()));
    b = MakeBoot(Fat16WithClusters(20000));
    b[16] = 0;
    EXPECT_FALSE(IsFatBootSector(b.data()));
    b = MakeBoot(Fat16WithClusters(20000));
    b[13] = 3;
    EXPECT_FALSE(IsFatBootSector(b.data()));
  }
}

TEST(FatBootSector, LayoutRefusesPartsOutsideTheVolume) {
  FatLayout l;
  {
    BootParams p = Fat16WithClusters(20000);
    p.rootEntries = 0;  // a 16-bit FAT needs a root directory
    const auto b = MakeBoot(p);
    EXPECT_FALSE(ParseFatLayout(b.data(), b.size(), &l));
  }
  {
    BootParams p = Fat16WithClusters(20000);
    // Without a reserved sector the first FAT would begin at sector 0, on top of the boot sector
    // itself.
    p.reserved = 0;
    const auto b = MakeBoot(p);
    EXPECT_FALSE(ParseFatLayout(b.data(), b.size(), &l));
  }
  {
    BootParams p;
    p.fatSize32 = 1000;
    p.total = 3000000;
    p.typeText = "FAT32   ";
    auto b = MakeBoot(p);
    ASSERT_TRUE(ParseFatLayout(b.data(), b.size(), &l));
    // A FAT of 1000 sectors covers 128000 entries, not the 2999000 clusters claimed.
    EXPECT_EQ(l.clusterCount, 1000u * 512 / 4 - 2);
    // The 127998 clusters carry the numbers 2 to 127999, so clusterCount + 2 = 128000 is the first
    // number outside. The sector is otherwise the one just accepted.
    Put32(&b[44], l.clusterCount + 2);  // root cluster outside the data area
    EXPECT_FALSE(ParseFatLayout(b.data(), b.size(), &l));
  }
  {
    const auto b = MakeBoot(Fat16WithClusters(20000));
    // The sector is valid, but with 511 bytes supplied the last signature byte is out of reach.
    EXPECT_FALSE(ParseFatLayout(b.data(), 511, &l));
  }
}

// The name is the raw 11-byte field: 8 for the name and 3 for the extension, padded with blanks
// and without a dot. Everything but name and attribute is 0, so the dates have month 0 and are no
// calendar dates.
std::vector<uint8_t> Entry(const char* name11, uint8_t attr) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attr;
  return e;
}

// Packs a date as years since 1980, month and day in 7, 4 and 5 bits: 2021-06-15 becomes 0x52CF.
// Nothing is range-checked, which lets tests store impossible values such as hour 24.
void SetDateTime(uint8_t* e, size_t dateOff, size_t timeOff, int y, int mo, int d, int h, int mi,
                 int s) {
  Put16(e + dateOff, static_cast<uint32_t>(((y - 1980) << 9) | (mo << 5) | d));
  // Seconds are stored in units of two, so 13:37:58 becomes 0x6CBD and an odd second loses one. A
  // timeOff of 0 means there is no time field, as for the access date; offset 0 belongs to the
  // name, so the value is free for this.
  if (timeOff) Put16(e + timeOff, static_cast<uint32_t>((h << 11) | (mi << 5) | (s / 2)));
}

void SetAllTimes(uint8_t* e, int y, int mo, int d) {
  SetDateTime(e, fatdir::kCreateDate, fatdir::kCreateTime, y, mo, d, 12, 0, 0);
  SetDateTime(e, fatdir::kAccessDate, 0, y, mo, d, 0, 0, 0);
  SetDateTime(e, fatdir::kWriteDate, fatdir::kWriteTime, y, mo, d, 12, 0, 0);
}

// Returns a value, so it cannot use ASSERT: a failed conversion is recorded and the caller still
// gets a SystemTime.
SystemTime ToSystem(uint64_t ft) {
  SystemTime t;
  EXPECT_NE(FileTimeToSystemTime(ft, &t), 0);
  return t;
}

// The clusters mshowfat prints for a file ("::/C.BIN <2-7> <14-25>"), in chain order.
std::vector<uint32_t> ClustersByMtools(const FatImage& image, const std::string& file) {
  std::string out;
  EXPECT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null mshowfat -i " + image.path() + " ::" + file,
                       &out),
            0);
  std::vector<uint32_t> clusters;
  for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    unsigned first = 0, last = 0;
    // A range gives two numbers and a lone cluster such as "<9>" one, in which case the range ends
    // where it starts. A '<' without a number behind it is skipped.
    const int n = std::sscanf(out.c_str() + at, "<%u-%u>", &first, &last);
    if (n < 1) continue;
    if (n == 1) last = first;
    for (unsigned c = first; c <= last; ++c) clusters.push_back(c);
  }
  return clusters;
}

// The chain from `first` as the decoder reads the FAT's bytes, up to its end mark.
std::vector<uint32_t> DecodedChain(FatKind kind, const std::vector<uint8_t>& fat, uint32_t first) {
  std::vector<uint32_t> chain;
  // The length limit ends the loop if wrong links form a circle. A damaged chain then shows up as
  // a failed comparison and not as a test that never returns.
  for (uint32_t c = first; chain.size() < 100000;) {
    chain.push_back(c);
    const uint64_t at = FatEntryOffset(kind, c);
    // The cluster is already in the list when its entry turns out to lie past the FAT, so the
    // stray number stays visible in the comparison.
    if (at + FatEntryReadBytes(kind) > fat.size()) break;
    // The cluster number is passed along with the bytes because FAT12 packs two entries into three
    // bytes: whether the number is odd or even decides which 12 bits belong to it.
    c = DecodeFatEntry(kind, c, fat.data() + at);
    if (c >= FatEndOfChain(kind)) break;
  }
  return chain;
}

// Each entry width decodes the chains mtools wrote, fragmented ones among them (a file written
// into the gap a deleted one left and on past the next file), odd and even FAT12 clusters alike.
TEST(FatEntries, ChainsDecodeAsMtoolsWroteThem) {
  struct Case {
    const char* args;
    int sizeKiB;
    FatKind kind;
  } cases[] = {
      {"-F 12", 1440, FatKind::kFat12},
      {"-F 16", 16384, FatKind::kFat16},
      {"-F 32", 65536, FatKind::kFat32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ScratchDir dir;
    FatImage image(dir, c.args, c.sizeKiB);
    FatLayout layout;
    const std::vector<uint8_t> empty = image.Bytes();
    ASSERT_TRUE(ParseFatLayout(empty.data(), empty.size(), &layout));
    ASSERT_EQ(layout.kind, c.kind);
    const uint32_t clusterBytes = layout.bytesPerSector * layout.sectorsPerCluster;
    WriteFileBytes(dir.File("a"), RandomBytes(3 * clusterBytes, 1));
    // Five bytes short of 12 clusters still occupies 12, so the last cluster is only partly used.
    WriteFileBytes(dir.File("c"), RandomBytes(12 * clusterBytes - 5, 2));
    image.Run("mcopy -i " + image.path() + " " + dir.File("a") + " ::A.BIN");
    image.Run("mcopy -i " + image.path() + " " + dir.File("a") + " ::B.BIN");
    // Deleting A.BIN leaves a gap of 3 clusters in front of B.BIN. C.BIN needs 12, so it has to
    // continue behind B.BIN.
    image.Run("mdel -i " + image.path() + " ::A.BIN");
    if (c.kind == FatKind::kFat32) {
      // FAT32's next-free hint made unknown: mtools then fills the gap, as on FAT12/16.
      const uint64_t fsInfo = ReadLe16(empty.data() + 48);
      PatchFile(image.path(), fsInfo * layout.bytesPerSector + 492, {0xFF, 0xFF, 0xFF, 0xFF});
    }
    image.Run("mcopy -i " + image.path() + " " + dir.File("c") + " ::C.BIN");
    // The FAT has to come from a fresh read, since `empty` was taken before the files were copied.
    // The first FAT begins right behind the reserved sectors.
    const std::vector<uint8_t> bytes = image.Bytes();
    const size_t fatStart = size_t{layout.reservedSectors} * layout.bytesPerSector;
    std::vector<uint8_t> fat(bytes.begin() + fatStart,
                             bytes.begin() + fatStart + size_t{layout.fatSectors} * layout.bytesPerSector);
    const std::vector<uint32_t> fragmented = ClustersByMtools(image, "C.BIN");
    ASSERT_EQ(fragmented.size(), 12u);
    // Twelve clusters in one piece differ by 11 from first to last. If A.BIN had begun at cluster
    // 2, C.BIN would lie in 2-4 and 8-16, a difference of 14.
    ASSERT_NE(fragmented.back() - fragmented.front(), 11u) << "C.BIN was meant to be fragmented";
    EXPECT_EQ(DecodedChain(c.kind, fat, fragmented.front()), fragmented);
    const std::vector<uint32_t> whole = ClustersByMtools(image, "B.BIN");
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(DecodedChain(c.kind, fat, whole.front()), whole);
    // The reserved entry 1 holds an end mark of the width.
    EXPECT_GE(DecodeFatEntry(c.kind, 1, fat.data() + FatEntryOffset(c.kind, 1)), FatEndOfChain(c.kind));
    // Byte 3 is the highest of a little-endian entry. A link to 9 then reads 0xF0000009 and must
    // still decode as 9, and the end mark must still end the chain.
    if (c.kind == FatKind::kFat32) {
      // The top 4 bits of a FAT32 entry are reserved: set, they change no link.
      for (uint32_t cluster : fragmented) fat[FatEntryOffset(c.kind, cluster) + 3] |= 0xF0;
      EXPECT_EQ(DecodedChain(c.kind, fat, fragmented.front()), fragmented);
    }
  }
}

TEST(FatEntryTimes, ConversionsKeepTheWallClockTime) {
  struct Case {
    int fine;
    int second, ms;
  } cases[] = {{150, 59, 500}, {100, 59, 0}, {57, 58, 570}, {0, 58, 0}};
  for (const Case& c : cases) {
    auto e = Entry("FILE    TXT", fatattr::kArchive);
    SetDateTime(e.data(), fatdir::kCreateDate, fatdir::kCreateTime, 2021, 6, 15, 13, 37, 58);
    // The fine byte counts 10 ms steps on top of the two-second time. 150 adds 1.5 s to 58 and
    // gives 59.500; 57 adds 0.57 s and gives 58.570.
    e[fatdir::kCreateFine] = static_cast<uint8_t>(c.fine);
    uint64_t ft = 0;
    ASSERT_NE(FatCreateTimeToFileTime(e.data(), &ft), 0);
    const SystemTime t = ToSystem(ft);
    EXPECT_EQ(t.year, 2021);
    EXPECT_EQ(t.month, 6);
    EXPECT_EQ(t.day, 15);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 37);
    EXPECT_EQ(t.second, c.second) << c.fine;
    EXPECT_EQ(t.milliseconds, c.ms) << c.fine;
  }
  auto e = Entry("FILE    TXT", fatattr::kArchive);
  SetDateTime(e.data(), fatdir::kWriteDate, fatdir::kWriteTime, 2021, 6, 15, 13, 37, 58);
  // The access date is one day later than the write date, so reading the wrong field would show.
  SetDateTime(e.data(), fatdir::kAccessDate, 0, 2021, 6, 16, 0, 0, 0);
  uint64_t ft = 0;
  ASSERT_NE(FatWriteTimeToFileTime(e.data(), &ft), 0);
  EXPECT_EQ(ToSystem(ft).minute, 37);
  EXPECT_EQ(ToSystem(ft).milliseconds, 0);
  ASSERT_NE(FatAccessDateToFileTime(e.data(), &ft), 0);
  EXPECT_EQ(ToSystem(ft).day, 16);
  EXPECT_EQ(ToSystem(ft).hour, 0);
  // 2021-06-15 00:00 UTC as seconds since 1970, plus the 1601 epoch offset.
  ASSERT_NE(FatAccessDateToFileTime(Entry("X          ", 0).data(), &ft), 1);  // month 0
  SetDateTime(e.data(), fatdir::kAccessDate, 0, 2021, 6, 15, 0, 0, 0);
  ASSERT_NE(FatAccessDateToFileTime(e.data(), &ft), 0);
  // File times count 100 ns steps, 10000000 per second, and 11644473600 seconds lie between 1601
  // and 1970. The result is 132681888000000000.
  EXPECT_EQ(ft, (1623715200ull + 11644473600ull) * 10000000ull);
  // Hour 24 and day 31 of June are no calendar time.
  SetDateTime(e.data(), fatdir::kWriteDate, fatdir::kWriteTime, 2021, 6, 15, 24, 0, 0);
  EXPECT_EQ(FatWriteTimeToFileTime(e.data(), &ft), 0);
  SetDateTime(e.data(), fatdir::kWriteDate, fatdir::kWriteTime, 2021, 6, 31, 1, 0, 0);
  EXPECT_EQ(FatWriteTimeToFileTime(e.data(), &ft), 0);
}

TEST(FatShortNames, ValidityTrimAndLowerCase) {
  // In `invalid`, 1 means refused. 0xE5 as first byte passes, since it marks a deleted entry. Its
  // literal is split because the escape would otherwise take in the hex digits E, A and D that
  // follow.
  struct Case {
    const char* name;
    uint32_t invalid;
  } cases[] = {
      {"README  TXT", 0}, {"readme  txt", 1}, {"READ/ME TXT", 1}, {"READ.ME TXT", 1},
      {"\xE5"
       "EADME  TXT",
       0},
      {"A1B2C3D4~1 ", 0}, {"NAME\x01   TXT", 1}, {"\x80\x81NAME  TXT", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsInvalidShortName(reinterpret_cast<const uint8_t*>(c.name)), c.invalid) << c.name;

  // Blanks inside the text stay. The length counts the characters without the terminator, and an
  // all-blank field must come out empty.
  char field[9] = "AB  C   ";
  TrimTrailingSpaces(8, field);
  EXPECT_STREQ(field, "AB  C");
  char blank[4] = "   ";
  TrimTrailingSpaces(3, blank);
  EXPECT_STREQ(blank, "");
  // The last two bytes are one UTF-8 letter. Changing either byte alone would break the sequence,
  // so bytes outside ASCII have to pass unchanged.
  char text[] = "ReadMe.TXT\xC3\x84";
  AsciiToLower(text);
  EXPECT_STREQ(text, "readme.txt\xC3\x84");
}

// Reads the root directory region of a real FAT16 image.
std::vector<uint8_t> RootRegion(const std::vector<uint8_t>& image, FatLayout* layout) {
  EXPECT_TRUE(ParseFatLayout(image.data(), image.size(), layout));
  // Works for volumes with a fixed root region, which FAT32 lacks. The result is a copy, so
  // pointers into it last as long as the returned vector.
  const size_t start = static_cast<size_t>(layout->rootDirStartSector) * layout->bytesPerSector;
  return std::vector<uint8_t>(image.begin() + start,
                              image.begin() + start + layout->rootDirSectors * layout->bytesPerSector);
}

TEST(FatDirectory, RealDirectoriesFromMtools) {
  ScratchDir dir;
  FatImage image(dir, "-F 16", 16384);
  const std::string file = dir.File("content.txt");
  WriteFileBytes(file, std::vector<uint8_t>(700, 'x'));
  image.Run("mcopy -i " + image.path() + " " + file + " '::A rather long file name for testing.txt'");
  image.Run("mcopy -i " + image.path() + " " + file + " ::SHORT.TXT");
  image.Run("mmd -i " + image.path() + " ::Sub");
  image.Run("mcopy -i " + image.path() + " " + file + " ::Sub/inner.txt");
  const std::vector<uint8_t> bytes = image.Bytes();
  FatLayout layout;
  const std::vector<uint8_t> root = RootRegion(bytes, &layout);

  // The long-name entries carry the checksum of the short entry behind them.
  size_t lfnCount = 0;
  const uint8_t* shortEntry = nullptr;
  // Entries are 32 bytes each, and a first byte of 0 ends the directory. lfnCount holds the
  // long-name entries standing directly before the current one, and a short entry sets it back to
  // 0.
  for (size_t off = 0; off < root.size() && root[off] != 0; off += 32) {
    if (FatEntryIsLongName(&root[off])) {
      ++lfnCount;
      continue;
    }
    if (lfnCount == 3) {  // 39 characters, 13 per entry
      shortEntry = &root[off];
      // Three long-name entries have gone by at this point, so off is at least 96 and off - 32
      // cannot fall below 0.
      EXPECT_EQ(LfnChecksum(shortEntry), root[off - 32 + fatdir::kLfnChecksum]);
      break;
    }
    lfnCount = 0;
  }
  ASSERT_NE(shortEntry, nullptr) << "three long-name entries expected";

  // The root region's first sector holds live entries then zeros; so does the sub-directory,
  // which opens with the "."/".." pair.
  EXPECT_EQ(IsPlausibleDirCluster(root.data(), layout.bytesPerSector), 1u);
  // Puts one non-zero byte at the sector's far end, behind the entry that ends the directory. That
  // alone must make the region implausible.
  std::vector<uint8_t> broken(root.begin(), root.begin() + layout.bytesPerSector);
  broken.back() = 1;
  EXPECT_EQ(IsPlausibleDirCluster(broken.data(), broken.size()), 0u);

  const uint8_t* sub = nullptr;
  for (size_t off = 0; off < root.size() && root[off] != 0; off += 32)
    if (std::memcmp(&root[off], "SUB        ", 11) == 0) sub = &root[off];
  ASSERT_NE(sub, nullptr);
  // Data clusters count from 2, so cluster 5 with 4 sectors each lies 12 sectors into the data
  // area. The low half of the cluster number is enough on FAT16, and 2ull makes the sum 64-bit.
  const size_t subOff = (layout.dataStartSector +
                         (ReadLe16(sub + fatdir::kClusterLow) - 2ull) * layout.sectorsPerCluster) *
                        layout.bytesPerSector;
  const uint8_t* subDir = &bytes[subOff];
  EXPECT_EQ(IsDotDirPair(subDir), 1u);
  EXPECT_EQ(IsPlausibleDirEntry(subDir, true), 1u);
  EXPECT_EQ(IsPlausibleDirCluster(subDir, layout.bytesPerSector), 0u);  // '.' is no name byte
  // The first 64 bytes are the two dot entries; what remains starts with the entries for
  // inner.txt.
  EXPECT_EQ(IsPlausibleDirCluster(subDir + 64, layout.bytesPerSector - 64), 1u);
  EXPECT_EQ(IsDotDirPair(root.data()), 0u);
  EXPECT_EQ(IsDotDirPair(nullptr), 0u);
}

// The valid starting point for the tests below: an archive file with times in range and both a
// cluster and a size. A test changes one property and sees whether the entry is still accepted.
std::vector<uint8_t> LiveFile(const char* name11) {
  auto e = Entry(name11, fatattr::kArchive);
  SetAllTimes(e.data(), 2021, 6, 15);
  Put16(e.data() + fatdir::kClusterLow, 5);
  Put32(e.data() + fatdir::kSize, 100);
  return e;
}

// `sequence` is the part's number, with 0x40 added for the part that comes first on disk. The 13
// letters go to the low bytes of the UTF-16 places, so starting with 'a' fills a to m and 'n'
// continues to z.
std::vector<uint8_t> Lfn(uint8_t sequence, uint8_t checksum, char letter) {
  std::vector<uint8_t> e(32, 0);
  e[0] = sequence;
  e[11] = fatattr::kLongName;
  e[13] = checksum;
  for (size_t off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
    e[off] = static_cast<uint8_t>(letter++);
  return e;
}

std::vector<uint8_t> Region(std::initializer_list<std::vector<uint8_t>> entries, size_t bytes = 512) {
  std::vector<uint8_t> r;
  for (const auto& e : entries) r.insert(r.end(), e.begin(), e.end());
  // The added zeros act as the directory's end mark. resize also cuts, so more than 16 entries
  // need a larger `bytes`.
  r.resize(bytes, 0);
  return r;
}

TEST(FatDirectory, PlausibleEntries) {
  EXPECT_EQ(IsPlausibleDirEntry(LiveFile("README  TXT").data(), false), 1u);
  // Live entries need a year from 1990 to 2049, both included, while a deleted entry passes with
  // dates outside that span.
  struct DateCase {
    int y, m, d;
    uint32_t live, deleted;
  } dates[] = {{1989, 12, 31, 0, 1}, {2050, 1, 2, 0, 1}, {1990, 1, 1, 1, 1}, {2049, 12, 31, 1, 1}};
  for (const DateCase& c : dates) {
    auto e = LiveFile("README  TXT");
    SetAllTimes(e.data(), c.y, c.m, c.d);
    // Midnight replaces the noon from SetAllTimes, so the 1990 case tests the very first moment of
    // the range.
    SetDateTime(e.data(), fatdir::kCreateDate, fatdir::kCreateTime, c.y, c.m, c.d, 0, 0, 0);
    SetDateTime(e.data(), fatdir::kWriteDate, fatdir::kWriteTime, c.y, c.m, c.d, 0, 0, 0);
    EXPECT_EQ(IsPlausibleDirEntry(e.data(), false), c.live) << c.y;
    e[0] = 0xE5;
    EXPECT_EQ(IsPlausibleDirEntry(e.data(), false), c.deleted) << c.y;
  }
  auto dirRo = Entry("FOLDER     ", fatattr::kDirectory | fatattr::kReadOnly);
  EXPECT_EQ(IsPlausibleDirEntry(dirRo.data(), false), 0u);
  auto label = Entry("VOLUME     ", fatattr::kVolumeLabel);
  EXPECT_EQ(IsPlausibleDirEntry(label.data(), false), 0u);  // no plausible times
  SetAllTimes(label.data(), 2021, 6, 15);
  EXPECT_EQ(IsPlausibleDirEntry(label.data(), false), 1u);
  // A volume label owns no data, so a size of 1 is enough to refuse the entry accepted just
  // before.
  Put32(label.data() + fatdir::kSize, 1);
  EXPECT_EQ(IsPlausibleDirEntry(label.data(), false), 0u);
  auto noCluster = LiveFile("EMPTY   DAT");
  // LiveFile's cluster 5 stays in place. An empty file on a FAT volume has cluster 0, so the two
  // fields contradict each other.
  Put32(noCluster.data() + fatdir::kSize, 0);
  EXPECT_EQ(IsPlausibleDirEntry(noCluster.data(), false), 0u);  // size 0 with a cluster
  auto lfn = Lfn(0x40 | 19, 0, 'a');
  EXPECT_EQ(IsPlausibleDirEntry(lfn.data(), false), 0u);
  // The deleted marker overwrites the byte that held the part number, which leaves no number to
  // judge.
  lfn[0] = 0xE5;
  EXPECT_EQ(IsPlausibleDirEntry(lfn.data(), false), 1u);
  auto plain = LiveFile("README  TXT");
  plain[11] = 0;  // neither archive nor directory
  EXPECT_EQ(IsPlausibleDirEntry(plain.data(), false), 0u);
}

// The cheap first look may only turn away what the full entry test turns away: every attribute
// byte and several first bytes on entries that pass every other check (live file, folder,
// label, long name, "."/".." pair), and random entries.
TEST(FatDirectory, FirstLookTurnsAwayOnlyImplausibleEntries) {
  auto folder = Entry("FOLDER     ", fatattr::kDirectory);
  SetAllTimes(folder.data(), 2021, 6, 15);
  Put16(folder.data() + fatdir::kClusterLow, 5);
  auto label = Entry("VOLUME     ", fatattr::kVolumeLabel);
  SetAllTimes(label.data(), 2021, 6, 15);
  auto dot = folder, dotDot = folder;
  std::memcpy(dot.data(), ".          ", 11);
  std::memcpy(dotDot.data(), "..         ", 11);
  // Each item is two entries long, because the full test is also run with its second argument
  // true, for callers that have the following entry at hand.
  std::vector<std::vector<uint8_t>> pairs = {
      Region({LiveFile("README  TXT"), LiveFile("OTHER   TXT")}, 64),
      Region({folder, folder}, 64), Region({label, label}, 64),
      Region({Lfn(0x41, 0, 'a'), LiveFile("README  TXT")}, 64), Region({dot, dotDot}, 64)};
  // The fixed seed gives the same random entries in each run, so a failure can be repeated.
  std::mt19937 rng(2024);
  for (int k = 0; k < 20000; ++k) {
    std::vector<uint8_t> r(64);
    for (auto& b : r) b = static_cast<uint8_t>(rng());
    pairs.push_back(r);
  }
  size_t accepted = 0;
  for (const auto& pair : pairs) {
    const uint8_t firstBytes[] = {pair[0], '.', fatdir::kDeletedMarker, 'A'};
    for (const uint8_t first : firstBytes) {
      for (int attr = 0; attr < 256; ++attr) {
        std::vector<uint8_t> e = pair;
        e[0] = first;
        e[fatdir::kAttributes] = static_cast<uint8_t>(attr);
        const uint32_t alone = IsPlausibleDirEntry(e.data(), false);
        const uint32_t withNext = IsPlausibleDirEntry(e.data(), true);
        accepted += alone + withNext;
        // The rule goes one way: a "no" from the first look must be confirmed by all three calls.
        // A "yes" promises nothing, so it is not checked.
        if (!MayBePlausibleDirEntry(e.data())) {
          ASSERT_EQ(alone, 0u) << "attr " << attr << " first " << int(first);
          ASSERT_EQ(withNext, 0u) << "attr " << attr << " first " << int(first);
          ASSERT_EQ(IsPlausibleDirCluster(e.data(), e.size()), 0u);
        }
      }
    }
  }
  // If the full test refused everything, the assertions above would hold for a first look that
  // always says no.
  EXPECT_GT(accepted, 100u);  // the cases reach the full test's acceptance
}

TEST(FatDirectory, PlausibleRegions) {
  const auto a = LiveFile("ALPHA   TXT");
  const auto b = LiveFile("BETA    TXT");
  const auto c = LiveFile("GAMMA   TXT");
  EXPECT_EQ(IsPlausibleDirCluster(Region({a, b, c}).data(), 512), 1u);
  auto trailing = Region({a, b, c});
  // Three entries end at byte 96, where the end mark stands. Byte 200 lies behind it and has to be
  // 0.
  trailing[200] = 1;
  EXPECT_EQ(IsPlausibleDirCluster(trailing.data(), 512), 0u);
  EXPECT_EQ(IsPlausibleDirCluster(Region({}).data(), 512), 0u);
  // A length of 31 holds no whole entry and yet the answer is 1, unlike the full-size region
  // before it that opens with the end mark.
  EXPECT_EQ(IsPlausibleDirCluster(Region({a}).data(), 31), 1u);

  // Long-name chains: the checksum must match a live short entry, not a deleted one.
  const uint8_t sum = LfnChecksum(a.data());
  // Long-name parts stand in reverse on disk: 0x42 is part 2 with the flag for the first one
  // stored, then comes part 1, then the short entry. Two lines further down only part 1 has a
  // wrong sum, so each part must be compared.
  EXPECT_EQ(IsPlausibleDirCluster(Region({Lfn(0x42, sum, 'a'), Lfn(1, sum, 'n'), a}).data(), 512), 1u);
  EXPECT_EQ(IsPlausibleDirCluster(Region({Lfn(0x41, sum + 1, 'a'), a}).data(), 512), 0u);
  EXPECT_EQ(IsPlausibleDirCluster(Region({Lfn(0x42, sum, 'a'), Lfn(1, sum + 1, 'n'), a}).data(), 512), 0u);
  auto deleted = a;
  // Deleting replaces the first byte of the name the checksum was made from, so it can no longer
  // be recomputed and a mismatch proves nothing.
  deleted[0] = 0xE5;
  EXPECT_EQ(IsPlausibleDirCluster(Region({Lfn(0x41, sum + 1, 'a'), deleted}).data(), 512), 1u);
  // A region full of long-name entries: each look ends after 18 entries or at the region's
  // end, without a short entry to compare.
  std::vector<uint8_t> longChain;
  for (int i = 0; i < 32; ++i) {
    const auto e = Lfn(0xE5, 7, 'a');
    longChain.insert(longChain.end(), e.begin(), e.end());
  }
  EXPECT_EQ(IsPlausibleDirCluster(longChain.data(), longChain.size()), 1u);

  // Name bytes: a blank inside, a lone high byte, a repeated filler pattern.
  EXPECT_EQ(IsPlausibleDirCluster(Region({LiveFile("AB CD   TXT")}).data(), 512), 0u);
  // One byte above 0x7F on its own is refused, while two in a row pass in the next check. The
  // literals are split so that the escape does not take in the letters B, C and D.
  EXPECT_EQ(IsPlausibleDirCluster(Region({LiveFile("\x81"
                                                   "BCD    TXT")})
                                      .data(),
                                  512),
            0u);
  EXPECT_EQ(IsPlausibleDirCluster(Region({LiveFile("\x81\x82"
                                                   "CD    TXT")})
                                      .data(),
                                  512),
            1u);
  // 0x20 is a blank in the name and also the archive bit in the attribute byte, so the attribute
  // alone would not give this filler away.
  std::vector<uint8_t> filler(512, 0x20);
  EXPECT_EQ(IsPlausibleDirCluster(filler.data(), filler.size()), 0u);
}

}  // namespace
