// An image file of a whole disk as a source: its partition table (written by sfdisk) is read,
// its partitions are listed under the image row with their file systems and sizes, and a scan
// of one partition reads that stretch of the image and finds its deleted files by name, while
// the image stays as it was. An image without a table stays one row. Real volumes made by the
// fixtures' tools, copied into the partitions; offscreen.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/core/found_file_record.h"
#include "fixture_images.h"
#include "main_window_clicks.h"
#include "platform/child_process.h"
#include "platform/disk_registry.h"
#include "services/language_manager.h"
#include "test_support.h"
#include "ui/base/language_texts.h"
#include "ui/controls/tree_list.h"
#include "ui/main/main_wnd.h"
#include "ui/main/source_page.h"
#include "ui/results/found_file_results.h"
#include "ui_test_support.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kFirstStart = 2048;  // 1 MiB, as partitioning tools align
constexpr uint64_t kGapSectors = 32768;  // 16 MiB left free between the two partitions

std::string Sfdisk() {
  for (const char* path : {"/usr/sbin/sfdisk", "/sbin/sfdisk"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

// Copies a volume into the disk image at `offset`, leaving its runs of zeros unwritten (sparse).
void CopyVolumeInto(const std::string& disk, uint64_t offset, const std::string& volume) {
  const std::vector<uint8_t> bytes = ReadFileBytes(volume);
  const int fd = ::open(disk.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  constexpr size_t kBlock = 64 * 1024;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t n = std::min(kBlock, bytes.size() - at);
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    if (std::all_of(first, first + static_cast<std::ptrdiff_t>(n), [](uint8_t b) { return b == 0; })) continue;
    ASSERT_EQ(::pwrite(fd, bytes.data() + at, n, static_cast<off_t>(offset + at)), static_cast<ssize_t>(n));
  }
  ::close(fd);
}

struct TableCase {
  const char* label;     // sfdisk's "dos" or "gpt"
  const char* fatType;   // partition types of the FAT32 and the NTFS volume
  const char* ntfsType;
};

class DiskImageSource : public ::testing::TestWithParam<TableCase> {
 protected:
  DiskImageSource() : languages_(CORV_PROGRAM_DIR) {
    SetLanguageLookup([this](std::string_view section) { return languages_.GetSection(section).GetEntries(); });
  }
  ~DiskImageSource() override { SetLanguageLookup({}); }

  // A sparse disk image: the table, fat32.img in partition 1, a gap, ntfs.img in partition 2.
  std::string MakeDiskImage(const TableCase& c) {
    const uint64_t fatSectors = std::filesystem::file_size(FixturePath("fat32.img")) / kSector;
    const uint64_t ntfsSectors = std::filesystem::file_size(FixturePath("ntfs.img")) / kSector;
    fatEnd_ = kFirstStart + fatSectors;
    ntfsStart_ = fatEnd_ + kGapSectors;
    const uint64_t total = ntfsStart_ + ntfsSectors + kFirstStart;  // room for a GPT's backup
    const std::string disk = dir_.File("whole_disk.img");
    std::ofstream(disk).close();
    std::filesystem::resize_file(disk, total * kSector);
    std::ostringstream script;
    script << "label: " << c.label << "\n"
           << "start=" << kFirstStart << ", size=" << fatSectors << ", type=" << c.fatType << "\n"
           << "start=" << ntfsStart_ << ", size=" << ntfsSectors << ", type=" << c.ntfsType << "\n";
    ChildProcessOptions options;
    options.argv = {Sfdisk(), "-q", "--no-reread", "--no-tell-kernel", disk};
    options.stdinFromNull = false;
    options.wallClockSeconds = 30;
    ChildProcess sfdisk;
    EXPECT_EQ(sfdisk.Start(options), 0);
    EXPECT_TRUE(sfdisk.WriteInput(script.str()));
    sfdisk.CloseInput();
    ChildChunk chunk;
    std::string said;
    while (sfdisk.ReadChunk(chunk, 1000) != ChildReadStatus::Closed) said += chunk.bytes;
    EXPECT_EQ(sfdisk.Wait(), 0) << said;
    CopyVolumeInto(disk, kFirstStart * kSector, FixturePath("fat32.img"));
    CopyVolumeInto(disk, ntfsStart_ * kSector, FixturePath("ntfs.img"));
    return disk;
  }

  void StartWindow() {
    window_ = std::make_unique<ClickableWindow>();
    window_->Create();
    window_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->IsInitialised(); }, 5000));
    ChooseQuickScan(*window_);
    ASSERT_EQ(window_->CurrentPage(), kSourcePage);
  }

  // The image adds one row, with nothing below it, scanned as a whole.
  void ExpectOneRow(const std::string& image);
  // The rows below the image row, in order.
  std::vector<const SourceRow*> ChildRows(int imageRow) {
    std::vector<const SourceRow*> rows;
    CDiskListUI* list = window_->SourcePage()->List();
    const CListExUI::Node* image = list->GetRowNode(imageRow);
    for (const auto& child : image->children) {
      EXPECT_TRUE(list->IsRowVisible(child->row)) << "the image's partitions are shown at once";
      rows.push_back(window_->SourcePage()->RowAt(child->row));
    }
    return rows;
  }

  CLanguageManager languages_;
  OnlyRegisteredDisks registry_;
  ScopedDataHome home_;
  ScratchDir dir_;
  uint64_t fatEnd_ = 0;
  uint64_t ntfsStart_ = 0;
  std::unique_ptr<ClickableWindow> window_;
};

TEST_P(DiskImageSource, ListsThePartitionsAndScansOneOfThemByName) {
  REQUIRE_FIXTURE("fat32.img");
  REQUIRE_FIXTURE("ntfs.img");
  if (Sfdisk().empty()) GTEST_SKIP() << "sfdisk (util-linux's fdisk package) is not installed";
  const std::string disk = MakeDiskImage(GetParam());
  const std::string diskHash = Sha256OfFile(disk);
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  ClickableWindow& w = *window_;

  const int imageRow = w.SourcePage()->AddImageFileRow(disk);
  ASSERT_GE(imageRow, 0);
  const std::vector<const SourceRow*> parts = ChildRows(imageRow);
  // The two partitions with the unallocated gap between them, as a disk's rows show them.
  ASSERT_EQ(parts.size(), 3u);
  const struct { const char* fileSystem; uint64_t start; uint64_t bytes; } expected[] = {
      {"FAT32", kFirstStart, std::filesystem::file_size(FixturePath("fat32.img"))},
      {"", fatEnd_, kGapSectors * kSector},
      {"NTFS", ntfsStart_, std::filesystem::file_size(FixturePath("ntfs.img"))}};
  for (size_t i = 0; i < parts.size(); ++i) {
    const SourceRow& row = *parts[i];
    ASSERT_EQ(row.kind, SourceRowKind::kPartition);
    EXPECT_EQ(row.level, 2);
    EXPECT_EQ(row.type, "{f 5}" + std::string(expected[i].fileSystem) + "{/f}");
    ASSERT_TRUE(row.HasItem() && row.item->record);
    EXPECT_EQ(row.item->record->startOffset, expected[i].start);
    EXPECT_EQ(row.item->record->totalBytes, expected[i].bytes);
    EXPECT_EQ(row.item->imagePath, disk);
  }
  // The image is no disk of the machine's list: no disk row came with it. Its number goes
  // with its source.
  EXPECT_TRUE(DiskRegistry::Instance().Disks().empty());
  const SourceItem* imageItem = w.SourcePage()->RowAt(imageRow)->item;
  ASSERT_NE(imageItem, nullptr);
  const int32_t diskIndex = imageItem->imageDiskIndex;
  EXPECT_TRUE(DiskRegistry::Instance().Lookup(diskIndex).has_value());
  for (int r = 0; r < imageRow; ++r) EXPECT_NE(w.SourcePage()->RowAt(r)->kind, SourceRowKind::kFixedDisk);

  // The NTFS partition chosen: its facts, then a quick scan of it alone.
  CDiskListUI* list = w.SourcePage()->List();
  SourceItem* ntfs = parts[2]->item;
  list->SelectSingleItem(w.SourcePage()->RowOfItem(ntfs));
  ASSERT_EQ(w.Sources().Selected(), ntfs);
  EXPECT_TRUE(ControlOf<QLabel>(w, "Label3")->text().contains(QStringLiteral("NTFS")));
  ClickOn(w, "BtnAdvanceScan");
  ASSERT_EQ(w.CurrentPage(), kFileTypePage);
  ClickOn(w, "BtnScan");
  ASSERT_EQ(w.CurrentPage(), kRecoverPage);

  std::set<std::string> found;
  for (const FoundFileRecord& record : w.FoundFiles().FoundFiles()) {
    EXPECT_EQ(record.driveLetter, ntfs->engineKey);
    found.insert(RecordName(record));
  }
  size_t deleted = 0;
  for (const TruthEntry& entry : LoadTruth("ntfs.img")) {
    if (entry.isDir || entry.state != "deleted") continue;
    ++deleted;
    const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
    EXPECT_TRUE(found.count(name) != 0) << name << " was not found";
  }
  EXPECT_GT(deleted, 3u);
  window_.reset();
  EXPECT_FALSE(DiskRegistry::Instance().Lookup(diskIndex).has_value());
  EXPECT_EQ(Sha256OfFile(disk), diskHash) << "the source image was changed";
}

INSTANTIATE_TEST_SUITE_P(Tables, DiskImageSource,
                         ::testing::Values(TableCase{"dos", "c", "7"},
                                           TableCase{"gpt", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
                                                     "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DiskImageSource, AnImageWithoutATableStaysOneRowScannedFromItsStart) {
  REQUIRE_FIXTURE("fat32.img");
  REQUIRE_FIXTURE("ntfs.img");
  ASSERT_NO_FATAL_FAILURE(StartWindow());
  // A boot sector ends in the same signature as a partition table.
  for (const char* volume : {"fat32.img", "ntfs.img"}) {
    SCOPED_TRACE(volume);
    ExpectOneRow(CopyFixtureToTemp(volume, dir_.path()));
  }
  window_.reset();
}

void DiskImageSource::ExpectOneRow(const std::string& image) {
  const int row = window_->SourcePage()->AddImageFileRow(image);
  ASSERT_GE(row, 0);
  EXPECT_EQ(window_->SourcePage()->RowAt(row)->kind, SourceRowKind::kImage);
  EXPECT_FALSE(window_->SourcePage()->List()->GetRowNode(row)->HasChildren());
  SourceItem* item = window_->SourcePage()->RowAt(row)->item;
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(window_->Sources().PartitionsOfImage(*item).empty());
  EXPECT_EQ(window_->Sources().ScanSourcesOfImage(item), std::vector<SourceItem*>{item});
  EXPECT_EQ(item->imageDiskIndex, -1);
}

}  // namespace
