/*
 * Compares the texts made for partitions, images, source rows and disk errors with the exact
 * strings expected, markup included. Partition records are filled in memory, while image sizes and
 * the row list come from real files in a scratch folder. The texts' words come through a
 * TextLookup, and a lookup that answers with an empty string shows which wording is used when a
 * translation is absent.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/disk_registry.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"
#include "test_support.h"
#include "ui/sources/source_texts.h"

namespace {

// The map is static because the returned lookup is used after this function has ended. An unknown
// key gives an empty string, not an error.
TextLookup Table() {
  static const std::map<std::string, std::string, std::less<>> texts = {
      {"MSG0201", "Disk"},          {"MSG0202", "Removable disk"}, {"MSG0203", "Drive:"},
      {"MSG0204", "Label:"},        {"MSG0205", "File system:"},   {"MSG0206", "Size:"},
      {"MSG0207", "Used:"},         {"MSG0208", "Free:"},          {"MSG0209", "Image:"},
      {"MSG0210", "Image size:"},
  };
  return [](std::string_view key) {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  };
}

// Used and free space add up to the total, 1 + 2 = 3 GB in units of 2^30 bytes, so the three size
// labels can be told apart.
PartitionRecord Record(uint16_t letter, const char* label, const char* fs) {
  PartitionRecord r;
  r.driveLetter = letter;
  r.diskNumber = 0;
  CopyToCharField(r.volumeLabel, sizeof r.volumeLabel, label);
  CopyToCharField(r.fileSystemName, sizeof r.fileSystemName, fs);
  r.totalBytes = 3ull << 30;
  r.usedBytes = 1ull << 30;
  r.freeBytes = 2ull << 30;
  return r;
}

// 'C' is code 67 and prints as a letter, while 3 and '/' (code 47) print as numbers. Braces in a
// label become numeric entities, because a raw brace would open a markup tag.
TEST(SourceTextsTest, PartitionNamesShowLettersOrRunningNumbersAndEscapeTheLabel) {
  const struct {
    uint16_t letter;
    const char* label;
    const char* want;
  } cases[] = {
      {'C', "DATA", "{f 5}{x 2}C:\\ DATA{/f}"},
      {3, "", "{f 5}{x 2}3:\\ {/f}"},
      {'/', "x", "{f 5}{x 2}47:\\ x{/f}"},  // a number that is a character is still a number
      {12, "{c #FF0000}<b>&", "{f 5}{x 2}12:\\ &#123;c #FF0000&#125;&lt;b&gt;&amp;{/f}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(PartitionNameText(Record(c.letter, c.label, "NTFS")), c.want);
  }
}

TEST(SourceTextsTest, InfoLabelsOfPartitionAndImage) {
  SourceItem partition;
  partition.record = Record(5, "", "FAT32");
  partition.diskError = winerr::kAccessDenied;
  const SourceInfoLabels p = SourceInfoTexts(partition, Table());
  EXPECT_EQ(p[0], "Drive: 5");
  EXPECT_EQ(p[1], "Label:") << "an empty label leaves the text alone";
  EXPECT_EQ(p[2], "File system: FAT32");
  EXPECT_EQ(p[3], "Size: 3.00 GB");
  EXPECT_EQ(p[4], "Used: 1.00 GB");
  EXPECT_EQ(p[5], "Free: 2.00 GB");
  // Table() has no text for this error, so the wording checked is the fallback.
  EXPECT_NE(p[6].find("root rights"), std::string::npos) << p[6];

  ScratchDir dir;
  // 1536 bytes are 1.5 times 1024, hence "1.50 KB" below.
  ASSERT_EQ(RunCommand("head -c 1536 /dev/zero > " + dir.File("a.img")), 0);
  SourceItem image;
  image.imagePath = dir.File("a.img");
  const SourceInfoLabels i = SourceInfoTexts(image, Table());
  EXPECT_EQ(i[0], "Image: " + dir.File("a.img"));
  EXPECT_EQ(i[1], "Image size: 1.50 KB");
  for (size_t n = 2; n < i.size(); ++n) EXPECT_EQ(i[n], "");
  // An image that is gone still gets its labels, with a size of 0.
  image.imagePath = dir.File("gone.img");
  EXPECT_EQ(SourceInfoTexts(image, Table())[1], "Image size: 0 Bytes");
}

TEST(SourceTextsTest, RowsListDisksWithTheirSourcesThenTheImages) {
  OnlyRegisteredDisks registry;
  ScratchDir dir;
  // The quotes keep the shell from splitting the name at its space and from reading < and > as
  // redirections.
  ASSERT_EQ(RunCommand("truncate -s 64M " + dir.File("d.img") + " && truncate -s 1M '" +
                       dir.File("my <image>.img") + "'"), 0);
  // Registered before Refresh, so that the full build finds the disk.
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(4, dir.File("d.img"), 512), 0);
  SourceItems items;
  items.Refresh(SourceRefreshKind::kFullBuild);
  items.AddImage(dir.File("my <image>.img"));
  const std::vector<SourceRow> rows = BuildSourceRows(items, Table());

  ASSERT_EQ(rows.size(), 4u);  // the disk, its one empty stretch, "Image File", the image
  EXPECT_EQ(rows[0].kind, SourceRowKind::kFixedDisk);
  // Disk numbers count from 0 and the shown name from 1: number 4 reads "Disk 5".
  EXPECT_EQ(rows[0].name, "{f 5}{x 5}{i physical_drive.png 1 0}{x 2}Disk 5{/f}");
  EXPECT_EQ(rows[0].diskNumber, 4u);
  EXPECT_FALSE(rows[0].HasItem());
  EXPECT_EQ(rows[1].level, 1);
  EXPECT_EQ(rows[1].item, items.Disks()[0].sources[0]);
  EXPECT_EQ(rows[1].icon, "file='drive.png' dest='28,0,50,24'");
  // With 255 heads, 63 sectors and 512 bytes a cylinder has 8225280 bytes; 8 whole ones fit into
  // 64 MB and make 65802240 bytes, or 62.75 MB.
  EXPECT_EQ(rows[1].size, "{f 5}62.75 MB{/f}");  // whole cylinders of the disk
  EXPECT_EQ(rows[2].userData, "ImageFile");
  EXPECT_EQ(rows[2].name, "{f 7}{x 5}{i image_files.png 1 0}{x 2}Image File{/f}");
  EXPECT_EQ(rows[3].name, "{f 5}my &lt;image&gt;.img{/f}");
  EXPECT_EQ(rows[3].size, "{f 5}1.00 MB{/f}");
  EXPECT_EQ(rows[3].item, items.Images()[0]);
}

TEST(SourceTextsTest, DiskProblemsSayWhy) {
  EXPECT_EQ(DiskProblemText(0, Table()), "");
  EXPECT_NE(DiskProblemText(winerr::kAccessDenied, Table()).find("root rights"),
            std::string::npos);
  EXPECT_NE(DiskProblemText(winerr::kNoMediaInDrive, Table()).find("medium"), std::string::npos);
  EXPECT_NE(DiskProblemText(winerr::kIoDevice, Table()), "");
  // Knows a single key, which proves that a translated text wins over the fallback.
  const TextLookup german = [](std::string_view key) {
    return key == "DiskNoPermission" ? std::string("Keine Berechtigung") : std::string();
  };
  EXPECT_EQ(DiskProblemText(winerr::kAccessDenied, german), "Keine Berechtigung");
}

}  // namespace
