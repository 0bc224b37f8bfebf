#include "engine/store/preview_files.h"

#include "engine/store/extension_lists.h"
#include "platform/data_folder.h"
#include "platform/safe_file_name.h"

namespace {
// Longer preview paths are not used: the data goes into the caller's buffer instead.
constexpr size_t kMaxPreviewPathChars = 260;
}  // namespace

std::string PreviewTargetPath(const std::string& name) {
  const std::string ext = LowerExtension(name);
  std::string file;
  if (ExtensionInList(PREVIEW_DOCUMENT_MASK, ext)) file = MakeSafeFileName(name);
  if (ExtensionInList(AUDIO_MASK, ext) || ExtensionInList(VIDEO_MASK, ext)) file = kPreviewMediaFile;
  if (ExtensionInList(PICTURE_MASK, ext)) file = kPreviewPictureFile;
  if (file.empty()) return std::string();
  std::string path = JoinPath(GetScanLogFolder(), file);
  return path.size() < kMaxPreviewPathChars ? path : std::string();
}
