// NTFS-compressed files: recovery and preview give the file's own bytes (stored units as they
// are, compressed units decompressed, units of zeros from holes), and a unit that cannot be
// decompressed fails the file with its reason. The image is written by libntfs-3g into a
// compressed folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/factories/engine_factories.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "engine/ntfs/ntfs_compressed_stream.h"
#include "engine/structures/byte_order.h"
#include "engine/structures/ntfs_structures.h"
#include "fixture_images.h"
#include "platform/output_file.h"
#include "platform/win_error.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string PopulateTool() {
  return (fs::path(FixtureDir()) / ".." / "tests" / "fixtures" / "ntfs_populate").string();
}

std::vector<uint8_t> Repeat(const std::string& text, size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(text[i % text.size()]);
  return out;
}

// Recovers a file into `path` as the recover dialog does: the file is made first.
int32_t RecoverFile(IFileRecoveryParse* engine, const FoundFileRecord& record,
                    const std::string& path) {
  OutputFile file;
  if (const int32_t rc = file.Open(path); rc != 0) return rc;
  RecoveryOutput output;
  output.file = &file;
  return engine->RecoverInto(&record, &output);
}

struct Reports {
  std::vector<uint32_t> errors;  // of the files' final reports
};

int32_t OnRecover(void* context, int32_t percent, int32_t scale, uint32_t error, const char*) {
  if (percent * scale / 100 == 100) static_cast<Reports*>(context)->errors.push_back(error);
  return 0;
}

class CompressedNtfs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("command -v mkntfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "SKIP: mkntfs missing";
    if (!fs::exists(PopulateTool())) GTEST_SKIP() << "SKIP: ntfs_populate missing";
    image_ = dir_.File("compressed.img");
    ASSERT_EQ(RunCommand("truncate -s 8M '" + image_ + "' && mkntfs -F -Q -q -c 4096 '" + image_ +
                         "' >/dev/null 2>&1"), 0);
    // 4 KiB clusters: units of 64 KiB. The text compresses into one cluster; the random bytes
    // fill a stored unit and then a unit of raw chunks; the zeros in the middle of z.bin take a
    // whole unit, which becomes a hole.
    files_["1.txt"] = Repeat("TESTTEST", 6460);
    files_["lines.txt"] = Repeat("a line of text that repeats, with a number 0123456789\n", 300000);
    files_["random.bin"] = RandomBytes(100000, 38);
    std::vector<uint8_t> z(5000, 'A');
    z.resize(145000, 0);
    z.resize(154000, 'B');
    files_["z.bin"] = z;
    std::ofstream script(dir_.File("script"));
    script << "cmkdir\t/C\n";
    for (const auto& [name, bytes] : files_) {
      WriteFileBytes(dir_.File(name), bytes);
      script << "write\t/C/" << name << "\t" << dir_.File(name) << "\n";
    }
    for (const auto& [name, bytes] : files_) script << "rm\t/C/" << name << "\n";
    script.close();
    ASSERT_EQ(RunCommand("'" + PopulateTool() + "' '" + image_ + "' '" + dir_.File("script") + "'"), 0);
  }

  // The files as the quick engine lists them (deleted, in the folder C).
  std::map<std::string, FoundFileRecord> QuickList(IFileRecoveryParse* engine) {
    std::map<std::string, FoundFileRecord> out;
    RecordList list;
    EXPECT_EQ(engine->GetItemsByType(".txt.bin", &list), 1);
    for (const FoundFileRecord& r : list) out[RecordName(r)] = r;
    return out;
  }

  // The files the scanned `engine` lists as records of `kind`, by name.
  static std::map<std::string, FoundFileRecord> ListedOfKind(IFileRecoveryParse* engine, uint32_t kind) {
    RecordList list;
    engine->GetItemsByType(".txt.bin", &list);
    std::map<std::string, FoundFileRecord> found;
    for (const FoundFileRecord& r : list)
      if (r.engineKind == kind) found[RecordName(r)] = r;
    return found;
  }

  // Where each allocated run of a listed file's data starts on the image.
  std::vector<uint64_t> AllocatedRuns(const FoundFileRecord& record) {
    CFastNtfsRecovery engine;
    EXPECT_EQ(engine.OpenImage(image_, 'C'), 0);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(engine.volume().ReadRecord(record.itemId, &bytes), 0);
    NtfsFileInfo info;
    EXPECT_TRUE(engine.volume().ParseFile(record.itemId, bytes.data(), bytes.size(), &info));
    std::vector<uint64_t> out;
    int64_t lcn = 0;
    for (const DataRun& run : info.runs) {
      if (run.sparse) continue;
      lcn += run.lcnOffset;
      out.push_back(static_cast<uint64_t>(lcn) * engine.volume().clusterBytes());
    }
    return out;
  }

  ScratchDir dir_;
  std::string image_;
  std::map<std::string, std::vector<uint8_t>> files_;
};

TEST_F(CompressedNtfs, QuickAndDeepScansRecoverAndPreviewTheFilesOwnBytes) {
  ScopedDataHome home;
  // The deep scan's own NTFS engine meets the records in the sweep once the $MFT's first
  // records are gone (no quick engine, the whole volume swept).
  std::vector<ScanRoad> roads;
  ASSERT_NO_FATAL_FAILURE(QuickAndDeepNtfsRoads(image_, dir_.File("swept.img"), &roads));
  for (const ScanRoad& road : roads) {
    SCOPED_TRACE(road.name);
    auto engine = CreateEngineForImage(road.image, 1003, road.mode);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    std::map<std::string, FoundFileRecord> found = ListedOfKind(engine.get(), road.kind);
    Reports reports;
    engine->SetProgressCallback(nullptr, OnRecover, &reports, 100);
    ScratchDir out;
    for (const auto& [name, bytes] : files_) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(found.count(name));
      EXPECT_EQ(found[name].size, bytes.size());
      EXPECT_EQ(RecoverFile(engine.get(), found[name], out.File(name)), 0);
      EXPECT_EQ(Sha256OfFile(out.File(name)), Sha256Hex(bytes.data(), bytes.size()));
    }
    EXPECT_EQ(reports.errors, std::vector<uint32_t>(files_.size(), 0u));
    // A preview into the caller's buffer, cut at its size.
    std::vector<uint8_t> buffer(70000);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    std::string path;
    ASSERT_EQ(engine->Preview(&found["random.bin"], &path, buffer.data(), &length, nullptr, nullptr), 0);
    ASSERT_EQ(length, buffer.size());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), files_["random.bin"].begin()));
  }
}

TEST_F(CompressedNtfs, AUnitThatCannotBeDecompressedFailsTheFileWithItsReason) {
  ScopedDataHome home;
  CFastNtfsRecovery lister;
  ASSERT_EQ(lister.OpenImage(image_, 'C'), 0);
  ASSERT_EQ(lister.Scan(nullptr), 0);
  auto found = QuickList(&lister);
  ASSERT_TRUE(found.count("1.txt") && found.count("lines.txt"));
  // A compressed chunk whose first item copies from before the unit's start.
  const std::vector<uint64_t> text = AllocatedRuns(found["1.txt"]);
  ASSERT_EQ(text.size(), 1u);
  PatchFile(image_, text[0], {0xFF, 0xBF, 0x01, 0x00, 0x00});
  // The second unit of lines.txt holds no chunk any more.
  const std::vector<uint64_t> lines = AllocatedRuns(found["lines.txt"]);
  ASSERT_GE(lines.size(), 3u);
  PatchFile(image_, lines[1], {0x00, 0x00});

  auto engine = CreateEngineForImage(image_, 1003, kScanModeQuick);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  found = QuickList(engine.get());
  Reports reports;
  engine->SetProgressCallback(nullptr, OnRecover, &reports, 100);
  ScratchDir out;
  EXPECT_EQ(RecoverFile(engine.get(), found["1.txt"], out.File("1.txt")), winerr::kBadCompressionBuffer);
  EXPECT_EQ(reports.errors, std::vector<uint32_t>{winerr::kBadCompressionBuffer});
  std::vector<uint8_t> buffer(8192);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  std::string path;
  EXPECT_EQ(engine->Preview(&found["1.txt"], &path, buffer.data(), &length, nullptr, nullptr),
            winerr::kBadCompressionBuffer);
  // A unit further in: the file stops there, with the units before it written.
  EXPECT_EQ(RecoverFile(engine.get(), found["lines.txt"], out.File("lines.txt")),
            winerr::kBadCompressionBuffer);
  EXPECT_EQ(ReadFileBytes(out.File("lines.txt")),
            std::vector<uint8_t>(files_["lines.txt"].begin(), files_["lines.txt"].begin() + 65536));
}

// A stream whose plan ends early (its second unit's clusters are its first unit's again) is
// not made up to its size: the zeros past its initialized size follow only a whole plan, and
// the file recovered stops where the plan did.
TEST_F(CompressedNtfs, AStreamWhosePlanEndsEarlyGetsNoZerosAfterIt) {
  ScopedDataHome home;
  CFastNtfsRecovery probe;
  ASSERT_EQ(probe.OpenImage(image_, 'C'), 0);
  ASSERT_EQ(probe.Scan(nullptr), 0);
  const FoundFileRecord lines = QuickList(&probe)["lines.txt"];
  uint64_t sector = 0;
  std::vector<uint8_t> record;
  ASSERT_TRUE(probe.volume().RecordSector(lines.itemId, &sector));
  ASSERT_EQ(probe.volume().ReadRecord(lines.itemId, &record), 0);
  FileRecordHeader header;
  ASSERT_TRUE(ParseFileRecordHeader(record.data(), record.size(), &header));
  AttributeWalker walker(record.data(), header.bytesInUse, header.firstAttributeOffset);
  AttributeRef data;
  while (walker.Next(&data) && !(data.type == kNtfsAttrData && data.nonResident)) {
  }
  ASSERT_EQ(data.type, kNtfsAttrData);
  // The third mapping pair opens the second unit: its cluster offset becomes 0.
  size_t pair = data.offset + ReadLe16(data.bytes + 0x20);
  for (int i = 0; i < 2; ++i) pair += 1 + (record[pair] & 0x0F) + (record[pair] >> 4);
  const size_t offsetAt = pair + 1 + (record[pair] & 0x0F);
  const size_t offsetBytes = record[pair] >> 4;
  ASSERT_GT(offsetBytes, 0u);
  const size_t initializedAt = data.offset + 0x38;
  for (size_t at : {offsetAt, offsetAt + offsetBytes - 1, initializedAt, initializedAt + 7})
    ASSERT_NE(at % 512, 510u) << "a stride's end";  // those bytes live in the update array
  const uint64_t recordByte = sector * probe.volume().bytesPerSector();
  PatchFile(image_, recordByte + offsetAt, std::vector<uint8_t>(offsetBytes, 0));
  std::vector<uint8_t> initialized(8);
  WriteLe64(initialized.data(), 131072);
  PatchFile(image_, recordByte + initializedAt, initialized);

  std::vector<ScanRoad> roads;
  ASSERT_NO_FATAL_FAILURE(QuickAndDeepNtfsRoads(image_, dir_.File("swept.img"), &roads));
  const std::vector<uint8_t>& bytes = files_["lines.txt"];
  for (const ScanRoad& road : roads) {
    SCOPED_TRACE(road.name);
    auto engine = CreateEngineForImage(road.image, 1003, road.mode);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    std::map<std::string, FoundFileRecord> found = ListedOfKind(engine.get(), road.kind);
    ASSERT_TRUE(found.count("lines.txt"));
    ScratchDir out;
    EXPECT_EQ(RecoverFile(engine.get(), found["lines.txt"], out.File("lines.txt")), winerr::kFileCorrupt);
    EXPECT_EQ(ReadFileBytes(out.File("lines.txt")),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 65536));
  }
}

}  // namespace

namespace {

// A flat picture's JPEG compresses: its first cluster holds an LZNT1 chunk, not the JPEG's
// first bytes. The first-sector check must not take that for a contradiction.
TEST(CompressedNtfsPicture, ADeletedJpegInACompressedFolderStaysInThePictureList) {
  if (RunCommand("command -v mkntfs >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "SKIP: mkntfs or ffmpeg missing";
  if (!fs::exists(PopulateTool())) GTEST_SKIP() << "SKIP: ntfs_populate missing";
  ScopedDataHome home;
  ScratchDir dir;
  const std::string image = dir.File("volume.img");
  const std::string jpeg = dir.File("flat.jpg");
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i color=c=gray:s=1280x960 -frames:v 1 "
                       "-q:v 2 '" + jpeg + "' && truncate -s 16M '" + image +
                       "' && mkntfs -F -Q -q -c 4096 '" + image + "' >/dev/null 2>&1"),
            0);
  std::ofstream(dir.File("script")) << "cmkdir\t/C\nwrite\t/C/flat.jpg\t" << jpeg
                                    << "\nrm\t/C/flat.jpg\n";
  ASSERT_EQ(RunCommand("'" + PopulateTool() + "' '" + image + "' '" + dir.File("script") + "'"), 0);
  std::vector<ScanRoad> roads;
  ASSERT_NO_FATAL_FAILURE(QuickAndDeepNtfsRoads(image, dir.File("swept.img"), &roads));
  const std::vector<uint8_t> bytes = ReadFileBytes(jpeg);
  for (const ScanRoad& road : roads) {
    SCOPED_TRACE(road.name);
    auto engine = CreateEngineForImage(road.image, 1003, road.mode);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    RecordList list;
    engine->GetItemsByType(".jpg", &list);
    std::vector<FoundFileRecord> found;
    for (const FoundFileRecord& r : list)
      if (r.engineKind == road.kind && RecordName(r) == "flat.jpg") found.push_back(r);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].contentCheck, 1);
    ScratchDir out;
    ASSERT_EQ(RecoverFile(engine.get(), found[0], out.File("flat.jpg")), 0);
    EXPECT_EQ(ReadFileBytes(out.File("flat.jpg")), bytes);
  }
}

// Run lists a damaged record can bring: the plan never goes past what its units can give.
TEST(CompressedStreamPlan, RefusesWhatItCannotReadAndStopsAtBrokenRuns) {
  constexpr uint64_t kCluster = 4096;
  const NtfsCompression lznt1{kNtfsAttrCompressedLznt1, 4};
  // Unit 0: 2 clusters stored + hole; unit 1: the same 2 clusters again.
  const std::vector<NtfsStreamExtent> twice{{0, 2, 100, false}, {2, 14, 0, true},
                                            {16, 2, 100, false}, {18, 14, 0, true}};
  const std::vector<NtfsStreamExtent> far{{0, 16, UINT64_MAX / 2, false}};
  const std::vector<NtfsStreamExtent> one{{0, 2, 100, false}, {2, 14, 0, true}};
  const std::vector<NtfsStreamExtent> gap{{0, 2, 100, false}, {2, 14, 0, true}, {20, 16, 0, true}};
  struct Case {
    const char* what;
    std::vector<NtfsStreamExtent> extents;
    NtfsCompression compression;
    int32_t result;
    uint64_t mapped;
    int32_t shortfall;
  };
  const Case cases[] = {
      {"another method", one, {0x0002, 4}, winerr::kNotSupported, 0, winerr::kReadFault},
      {"no unit", one, {kNtfsAttrCompressedLznt1, 0}, winerr::kNotSupported, 0, winerr::kReadFault},
      {"a unit of 2^40 clusters", one, {kNtfsAttrCompressedLznt1, 40}, winerr::kNotSupported, 0,
       winerr::kReadFault},
      {"a unit of 4 MiB", one, {kNtfsAttrCompressedLznt1, 10}, winerr::kNotSupported, 0,
       winerr::kReadFault},
      {"clusters claimed twice", twice, lznt1, 0, 65536, winerr::kFileCorrupt},
      {"clusters past any volume", far, lznt1, 0, 0, winerr::kReadFault},
      {"runs that end", one, lznt1, 0, 65536, winerr::kReadFault},
      {"runs with a gap", gap, lznt1, 0, 65536, winerr::kReadFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecoveryPlan plan;
    plan.EndWith(winerr::kReadFault);
    EXPECT_EQ(PlanCompressedStream(c.extents, kCluster, c.compression, 0, 131072, &plan), c.result);
    EXPECT_EQ(plan.mapped(), c.mapped);
    EXPECT_EQ(plan.shortfall(), c.shortfall);
  }
}

}  // namespace
