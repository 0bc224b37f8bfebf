#include "engine/store/preview_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

#include "engine/store/extension_lists.h"
#include "platform/data_folder.h"
#include "platform/safe_file_name.h"
#include "platform/writable_file.h"

namespace {
// Longer preview paths are not used: the data goes into the caller's buffer instead.
constexpr size_t kMaxPreviewPathChars = 260;

// The process number tells a person whose folder it is; the random part keeps a number used
// again (a copy that crashed, another process-number namespace) from meeting an old folder.
std::string DrawMediaFolderName() {
  uint32_t salt = 0;
  if (::getrandom(&salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt))
    salt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&salt));
  char name[48];
  std::snprintf(name, sizeof name, "Preview-%ld-%08x", static_cast<long>(::getpid()), salt);
  return name;
}

const std::string& MediaFolderName() {
  static const std::string name = DrawMediaFolderName();
  return name;
}
}  // namespace

std::string PreviewMediaFolder() { return JoinPath(GetScanLogFolder(), MediaFolderName()); }

void DeletePreviewMedia() {
  DeleteFileAt(JoinPath(PreviewMediaFolder(), kPreviewMediaFile));
  // Through ScanLog's descriptor; a folder that still holds something stays.
  const OwnFolder scanLog(GetScanLogFolder(), false);
  if (scanLog.error() == 0) ::unlinkat(scanLog.fd(), MediaFolderName().c_str(), AT_REMOVEDIR);
}

std::string PreviewTargetPath(const std::string& name) {
  const std::string ext = LowerExtension(name);
  std::string file;
  std::string folder = GetScanLogFolder();
  if (ExtensionInList(PREVIEW_DOCUMENT_MASK, ext)) file = MakeSafeFileName(name);
  if (ExtensionInList(AUDIO_MASK, ext) || ExtensionInList(VIDEO_MASK, ext)) {
    file = kPreviewMediaFile;
    folder = PreviewMediaFolder();
  }
  if (ExtensionInList(PICTURE_MASK, ext)) {
    file = kPreviewPictureFile;
    folder = GetScanLogFolder();
  }
  if (file.empty()) return std::string();
  std::string path = JoinPath(folder, file);
  return path.size() < kMaxPreviewPathChars ? path : std::string();
}
