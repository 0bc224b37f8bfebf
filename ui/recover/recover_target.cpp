#include "ui/recover/recover_target.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/device_file.h"
#include "platform/error_text.h"
#include "platform/file_identity.h"
#include "platform/folder_write_check.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"
#include "services/text_format.h"
#include "ui/base/language_texts.h"
#include "ui/base/folder_refusal_text.h"
#include "ui/base/message_box.h"
#include "ui/sources/source_items.h"

namespace {

// The logical sector size sysfs gives a whole disk, which the source's sectors count in.
uint32_t DiskSectorSize(uint64_t disk, const SystemTables& tables) {
  std::ifstream in(std::filesystem::path(tables.sysfs) / "dev" / "block" /
                   (std::to_string(major(disk)) + ":" + std::to_string(minor(disk))) / "queue" /
                   "logical_block_size");
  uint64_t bytes = 0;
  if (!(in >> bytes)) bytes = 0;
  return UsableSectorSize(bytes);
}

uint64_t BytesOf(uint64_t sectors, uint32_t sectorSize) {
  uint64_t bytes = 0;
  return __builtin_mul_overflow(sectors, static_cast<uint64_t>(sectorSize), &bytes) ? UINT64_MAX : bytes;
}

// The account's name from the user database, else its number.
std::string AccountNameOf(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* pw = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &pw) == 0 && pw != nullptr && pw->pw_name != nullptr)
    return pw->pw_name;
  return std::to_string(uid);
}

}  // namespace

std::string RecoverFolderFromChoice(const QString& chosen) {
  return WithoutTrailingSlashes(chosen.toStdString());
}

// The folder stands on a line of its own: the box's word wrap would otherwise break it at a
// "/" inside the sentence, and "/.../out/" above "rootowned" reads as another folder.
std::string UnwritableRecoverFolderText(const std::string& folder, int32_t error) {
  std::string text = GetLanguageText("Messages", "RecoverFolderUnwritable");
  if (text.empty()) text = "The recovered files cannot be saved in this folder: %s %s Please choose another folder.";
  return TextWithLineOfItsOwn(text, folder, {SystemErrorText(error)});
}

std::string NotTheUsersRecoverFolderText(const std::string& folder, const FileIdentity& identity) {
  std::string text = GetLanguageText("Messages", "RecoverFolderNotTheUsers");
  if (text.empty())
    text = "The recovered files cannot be saved in this folder: %s The program saves there as %s, who can "
           "change it or a folder on the way to it, and %s may not write in it. Please choose another folder.";
  const std::string user = AccountNameOf(identity.uid);
  return TextWithLineOfItsOwn(text, folder, {user, user});
}

bool RecoverFolderWritableOrSaid(QWidget* parent, const std::string& folder) {
  // Asked as the run will write there.
  const FolderWay way(folder);
  int32_t error = way.identity().refusal;
  if (error == 0) {
    const ScopedFileIdentity as(way.identity());
    error = as.error() != 0 ? as.error() : CheckFolderWritable(way);
  }
  if (error == 0) return true;
  std::string text = FolderIdentityRefusedText(folder, error);
  // Root could write there; the user it works as there may not.
  if (text.empty() && error == winerr::kAccessDenied && way.identity().switches)
    text = NotTheUsersRecoverFolderText(folder, way.identity());
  if (text.empty()) text = UnwritableRecoverFolderText(folder, error);
  CMessageBox box;
  box.ShowMessage(MESSAGE_BOX_ERROR, parent, QString::fromStdString(text), 450, 150);
  return false;
}

std::vector<StorageStretch> StorageOfSourceItem(const SourceItem& item, const SystemTables& tables) {
  std::vector<StorageStretch> storage;
  const SourceIdentity& id = item.identity;
  if (item.InImageFile()) {
    // A partition of an image as the whole image: the file is what a loop device shows.
    StorageStretch file;
    file.isFile = true;
    file.device = id.device;
    file.inode = id.inode;
    storage.push_back(file);
    return storage;
  }
  struct stat st {};
  if (item.diskPath.empty() || ::stat(item.diskPath.c_str(), &st) != 0) return storage;
  if (st.st_dev != id.device || st.st_ino != id.inode) return storage;  // another disk's node now
  const uint32_t sectorSize = S_ISBLK(st.st_mode) ? DiskSectorSize(st.st_rdev, tables) : 512;
  if (!StorageOfSource(item.diskPath, BytesOf(id.startSector, sectorSize),
                       BytesOf(id.sectorCount, sectorSize), &storage, tables))
    storage.clear();
  return storage;
}

const SourceItem* ScannedSourceHoldingFolder(const std::string& folder, const SourceItems& sources,
                                             const SystemTables& tables) {
  std::vector<StorageStretch> target;
  if (!StorageUnderFolder(folder, &target, tables) || target.empty()) return nullptr;
  for (const auto& item : sources.Items()) {
    if (item->engine && StorageOverlaps(target, StorageOfSourceItem(*item, tables))) return item.get();
  }
  return nullptr;
}
