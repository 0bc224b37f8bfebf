// Deleted files whose names try to leave the recovery folder or cannot be file names here
// ("..", "../../x", "a/b", control characters, 255 characters, dots and blanks only,
// duplicates), on FAT16, FAT32 and NTFS images made by the real tools and then given those
// names in their raw entries. Quick and deep scans list them, and recovering everything puts
// every file inside the chosen folder under a usable name, none on top of another.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
#include "image_damage.h"
#include "platform/output_file.h"
#include "recovery_campaign.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string>& HostileNames() {
  static const std::vector<std::string> names = {
      "..", ".", "...", "   ", " . ", "../../x", "..\\..\\y", "a/b", "a\\b", "a_b",
      "/abs_escape", "ctl\x01\x02\x1f.txt", "tab\there\nnl", "del\x7f", std::string(251, 'L') + ".txt",
      "dup.txt", "dup.txt", "~", "nul\xe2\x80\x8bzero-width", "trail. ."};
  return names;
}

// The folder that holds a second copy of every name, itself named to climb out.
const char kNestName[] = "../../nest";

// A stand-in name that the tools accept: as many UTF-16 units as the hostile name (NTFS), or
// as many long-name slots (FAT: at least six characters and a '+', so that a long name is made).
std::string Placeholder(size_t index, size_t units, bool fat) {
  char head[16];
  snprintf(head, sizeof head, fat ? "p+%02zu" : "P%02zu", index);
  std::string name = head;
  size_t length = units;
  if (fat && units <= 13) length = std::max<size_t>(units, 6);
  if (!fat && units < 3) {
    // Too short for a number: letters only, still unique among the names of that length.
    return std::string(units == 1 ? "" : "Z") + static_cast<char>('A' + index);
  }
  while (name.size() < length) name += 'x';
  return name;
}

size_t Utf16Units(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

struct Planted {
  std::string name;
  std::string sha256;
  bool nested;
};

class HostileImage : public ::testing::TestWithParam<const char*> {
 protected:
  // Builds the image in the scratch folder; returns its path and fills planted_.
  std::string BuildFat(bool fat32);
  std::string BuildNtfs();
  std::string HostFile(size_t index, const std::string& name);

  ScratchDir dir_;
  std::vector<Planted> planted_;
};

std::string HostileImage::HostFile(size_t index, const std::string& name) {
  std::string text;
  for (size_t k = 0; k <= index; ++k) text += "hostile file " + std::to_string(index) + " " + name + "\n";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  const std::string path = dir_.File("host" + std::to_string(index));
  WriteFileBytes(path, bytes);
  return path;
}

std::string HostileImage::BuildFat(bool fat32) {
  const std::string image = dir_.File(fat32 ? "hostile32.img" : "hostile16.img");
  const std::string env = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null ";
  const std::string mkfs = fat32 ? "truncate -s 72M " + image + " && mkfs.fat -F 32 -s 2 " + image
                                 : "truncate -s 16M " + image + " && mkfs.fat -F 16 -s 8 " + image;
  std::string out;
  if (RunCommand(mkfs + " >/dev/null 2>&1") != 0) return "";
  const std::string nestHolder = Placeholder(99, Utf16Units(kNestName), true);
  if (RunCommand(env + "mmd -i " + image + " '::/" + nestHolder + "' 2>&1", &out) != 0) {
    ADD_FAILURE() << out;
    return "";
  }
  std::vector<FatNameEdit> edits;
  const auto& names = HostileNames();
  for (int nested = 0; nested < 2; ++nested) {
    for (size_t i = 0; i < names.size(); ++i) {
      const size_t index = i + nested * names.size();
      const std::string holder = Placeholder(index, Utf16Units(names[i]), true);
      const std::string host = HostFile(index, names[i]);
      const std::string target = nested ? "::/" + nestHolder + "/" + holder : "::/" + holder;
      if (RunCommand(env + "mcopy -i " + image + " " + host + " '" + target + "' 2>&1", &out) != 0) {
        ADD_FAILURE() << target << ": " << out;
        return "";
      }
      planted_.push_back({names[i], Sha256OfFile(host), nested != 0});
      edits.push_back({holder, names[i], true});
    }
  }
  // The folder stays live: its directory grew between the files' clusters, and a deleted
  // folder's later clusters cannot be found without its chain.
  edits.push_back({nestHolder, kNestName, false});
  EXPECT_EQ(EditFatEntries(image, edits), static_cast<int>(edits.size()));
  return image;
}

std::string HostileImage::BuildNtfs() {
  const std::string populate = std::string(CORV_FIXTURE_DIR) + "/../tests/fixtures/ntfs_populate";
  if (!fs::exists(populate)) return "";
  const std::string image = dir_.File("hostile_ntfs.img");
  if (RunCommand("truncate -s 16M " + image + " && mkntfs -F -Q -q -s 512 " + image + " >/dev/null 2>&1") != 0)
    return "";
  const std::string nestHolder = Placeholder(99, Utf16Units(kNestName), false);
  std::string script = "mkdir\t/" + nestHolder + "\n";
  std::vector<std::pair<std::string, std::string>> renames;
  const auto& names = HostileNames();
  std::string removals;
  for (int nested = 0; nested < 2; ++nested) {
    for (size_t i = 0; i < names.size(); ++i) {
      const size_t index = i + nested * names.size();
      const std::string holder = Placeholder(index, Utf16Units(names[i]), false);
      const std::string host = HostFile(index, names[i]);
      const std::string path = nested ? "/" + nestHolder + "/" + holder : "/" + holder;
      script += "write\t" + path + "\t" + host + "\n";
      if (!nested) removals += "rm\t" + path + "\n";
      planted_.push_back({names[i], Sha256OfFile(host), nested != 0});
      renames.push_back({holder, names[i]});
    }
  }
  script += removals + "rmdir-r\t/" + nestHolder + "\n";
  const std::string scriptPath = dir_.File("script.txt");
  WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
  std::string out;
  if (RunCommand(populate + " " + image + " " + scriptPath + " 2>&1", &out) != 0) {
    ADD_FAILURE() << out;
    return "";
  }
  renames.push_back({nestHolder, kNestName});
  for (const auto& [from, to] : renames) EXPECT_GE(ReplaceNtfsName(image, from, to), 1) << from;
  return image;
}

TEST_P(HostileImage, EveryFileLandsInsideUnderAUsableNameAndNoneOverwritesAnother) {
  const std::string kind = GetParam();
  const std::string image = kind == "ntfs" ? BuildNtfs() : BuildFat(kind == "fat32");
  if (HasFailure()) return;
  if (image.empty()) GTEST_SKIP() << "mkfs.fat/mtools or mkntfs/ntfs_populate missing";
  const std::string before = Sha256OfFile(image);
  std::multiset<std::string> nestedWanted, rootWanted;
  for (const Planted& p : planted_) (p.nested ? nestedWanted : rootWanted).insert(p.sha256);

  const std::string jail = dir_.File("jail");
  RunBounded(120, [&] {
    ScopedDataHome home;
    for (int32_t mode : {kScanModeQuick, kScanModeDeep}) {
      const std::string modeName = mode == kScanModeQuick ? "quick" : "deep";
      SCOPED_TRACE(modeName);
      auto engine = CreateEngineForImage(image, 'H', mode);
      ASSERT_NE(engine, nullptr);
      ASSERT_EQ(engine->Scan(nullptr), 0);
      // The hostile names are listed as they are on the disk.
      std::set<std::string> listed;
      size_t nestFolders = 0;
      for (const WalkedRecord& w : WalkTree(*engine)) {
        listed.insert(RecordName(w.record));
        if (w.record.isFolder && RecordName(w.record) == kNestName) ++nestFolders;
      }
      for (const std::string& name : HostileNames()) EXPECT_TRUE(listed.count(name)) << "not listed: " << name;
      EXPECT_GE(nestFolders, 1u);
      if (HasFailure()) {
        for (const WalkedRecord& w : WalkTree(*engine))
          printf("listed: %s (folder %u, deleted %u)\n", w.path.c_str(), uint32_t{w.record.isFolder},
                 uint32_t{w.record.isDeleted});
      }

      const std::string out = jail + "/" + modeName + "/a/b/out";
      ASSERT_EQ(CreateOutputFolder(out), 0);
      const RecoveryTally t = RecoverEverything(*engine, out);
      printf("[hostile] %s %s: %zu listed, %zu + %zu files recovered\n", kind.c_str(),
             modeName.c_str(), t.walked, t.treeFiles, t.filesRecovered);

      // The nested copies all come back from the folder recovery, each byte-exact, none lost
      // under another's name.
      std::multiset<std::string> nestedGot;
      for (const std::string& path : ListTreeOnDisk(out + "/tree"))
        if (fs::is_regular_file(path)) nestedGot.insert(Sha256OfFile(path));
      for (const std::string& sha : nestedWanted) EXPECT_GE(nestedGot.count(sha), 1u) << "a nested file was lost";
      // Every root file comes back from its single recovery.
      std::multiset<std::string> rootGot;
      for (const std::string& path : ListTreeOnDisk(out + "/files"))
        if (fs::is_regular_file(path)) rootGot.insert(Sha256OfFile(path));
      for (const std::string& sha : rootWanted) EXPECT_GE(rootGot.count(sha), 1u) << "a root file was lost";
    }
  });

  EXPECT_EQ(Sha256OfFile(image), before);
  for (const char* mode : {"quick", "deep"}) {
    const std::string top = jail + "/" + mode;
    for (const std::string& path : ListTreeOnDisk(top)) {
      const std::string rel = path.substr(top.size());
      EXPECT_TRUE(rel == "/a" || rel == "/a/b" || rel.rfind("/a/b/out", 0) == 0)
          << path << " was written outside the recovery folder";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Names, HostileImage, ::testing::Values("fat16", "fat32", "ntfs"));

}  // namespace
