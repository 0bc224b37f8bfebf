/*
 * Builds the images and folders that put a recovery's file naming and error handling to the test,
 * and checks what it left behind. MakeHostileNamesImage plants one file per name and notes each
 * hash; ExpectOnlyPlantedFilesInside later compares the same set with the files on disk. The two
 * folder classes hold a mount or a permission change for as long as they live and undo it in their
 * destructors.
 */
#include "results_fixtures.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "fixture_images.h"
#include "image_damage.h"
#include "platform/output_file.h"
#include "platform/win_error.h"
#include "recovery_campaign.h"
#include "test_support.h"

const std::vector<std::string>& HostileNames() {
  // Not pictures: a picture whose bytes are no picture is not listed by type at all.
  static const std::vector<std::string> names = {
      "../../x.txt", "a/b.txt",  "<b>bo</b>.txt", "ctl\x01\x02.doc",      "dup.txt", "dup.txt", "a&amp;b.txt",
      "..\\..\\y.doc", "/abs.pdf", "tab\there\nnl.txt", "del\x7f", "~", std::string(251, 'L') + ".txt",
      "evil-file\xE2\x80\xAEtxt.exe", "isolate\xE2\x81\xA6name\xE2\x81\xA9.doc",
      "marks\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x80\xA8\xE2\x80\xA9.doc",
      // Next line U+0085, soft hyphen, zero-width space, U+FEFF, a tag: shown, "hidden.doc" looks the same.
      "hidden\xC2\x85\xC2\xAD\xE2\x80\x8B\xEF\xBB\xBF\xF3\xA0\x80\x81.doc", "hidden.doc"};
  return names;
}

// Each file is first copied in under a harmless placeholder, since names with slashes or control
// characters cannot be given to mcopy. EditFatEntries then puts the real names into the directory
// entries and marks them deleted.
std::string MakeHostileNamesImage(const std::string& folder, const std::vector<std::string>& names,
                                  std::multiset<std::string>* planted) {
  const std::string image = folder + "/hostile.img";
  if (RunCommand("truncate -s 16M " + image + " && mkfs.fat -F 16 -s 4 " + image + " >/dev/null 2>&1") != 0)
    return {};
  // Keeps the machine's own mtools settings out and turns off the tool's geometry checks.
  const std::string env = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null ";
  std::vector<FatNameEdit> edits;
  for (size_t i = 0; i < names.size(); ++i) {
    // The number keeps placeholders apart, and the + is not allowed in a short 8.3 name, so a long
    // name is stored. Padding goes to the real name's byte length, at least 6: "~", at index 11,
    // gets p+21xx.
    std::string placeholder = "p+" + std::to_string(10 + i);
    while (placeholder.size() < std::max<size_t>(names[i].size(), 6)) placeholder += 'x';
    // The index makes every content different, so the two files named dup.txt still have different
    // hashes.
    const std::string text = "hostile " + std::to_string(i) + "\n";
    const std::string host = folder + "/host" + std::to_string(i);
    WriteFileBytes(host, std::vector<uint8_t>(text.begin(), text.end()));
    std::string out;
    if (RunCommand(env + "mcopy -i " + image + " " + host + " '::/" + placeholder + "' 2>&1", &out) != 0) {
      ADD_FAILURE() << out;
      return {};
    }
    edits.push_back({placeholder, names[i], true});  // deleted: what the quick scan lists by type
    planted->insert(Sha256OfFile(host));
  }
  // A smaller count means some placeholder was not replaced, and the image would not hold the
  // names the test relies on.
  if (EditFatEntries(image, edits) != static_cast<int>(edits.size())) {
    ADD_FAILURE() << "the long names could not be planted";
    return {};
  }
  return image;
}

void ExpectOnlyPlantedFilesInside(const std::string& outer, const std::string& target,
                                  const std::multiset<std::string>& planted) {
  ExpectAllInside(target);
  for (const std::string& path : ListTreeOnDisk(outer)) {
    // The target's own parent folders, or something inside the target.
    const bool parent = target.rfind(path + "/", 0) == 0;
    EXPECT_TRUE(parent || path.rfind(target, 0) == 0) << path << " is outside the target";
  }
  // A multiset compares counts too: a file recovered twice fails just as a lost one does.
  std::multiset<std::string> got;
  for (const std::string& path : ListTreeOnDisk(target))
    if (std::filesystem::is_regular_file(path)) got.insert(Sha256OfFile(path));
  EXPECT_EQ(got, planted);
}

MountedTarget::MountedTarget(const std::string& path, const std::string& options) : path_(path) {
  CreateOutputFolder(path);
  // mount takes read-only as a flag, so "ro" has to lead the options to be seen here. When
  // mounting fails, the plain folder stays and mounted() is false.
  mounted_ = mount("tmpfs", path.c_str(), "tmpfs", options.find("ro") == 0 ? MS_RDONLY : 0, options.c_str()) == 0;
}

MountedTarget::~MountedTarget() {
  // MNT_DETACH takes the mount out of the tree even while a file in it is still open, where a
  // plain unmount would fail as busy.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

UnwritableFolder::UnwritableFolder(const std::string& path) : path_(path) {
  if (RunningAsRoot()) {
    mounted_ = std::make_unique<MountedTarget>(path, "ro,size=64k,mode=0755");
    made_ = mounted_->mounted();
  } else {
    made_ = CreateOutputFolder(path) == 0 && chmod(path.c_str(), 0500) == 0;
  }
}

UnwritableFolder::~UnwritableFolder() {
  mounted_.reset();
  if (!RunningAsRoot()) chmod(path_.c_str(), 0700);
}

// Follows the same root test as the constructor: a read-only file system refuses with another code
// than missing permission does.
int32_t UnwritableFolder::reason() const { return RunningAsRoot() ? winerr::kWriteProtect : winerr::kAccessDenied; }
