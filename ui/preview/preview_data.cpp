#include "ui/preview/preview_data.h"

#include <filesystem>
#include <system_error>

#include "platform/data_folder.h"

namespace fs = std::filesystem;

PreviewData::PreviewData()
    : rawBuffer(static_cast<uint8_t*>(std::calloc(kPreviewRawCapacity, 1)), &std::free) {
  ClearRecord(&currentRecord);
  if (!rawBuffer) rawCapacity = 0;
}

PreviewData::~PreviewData() {
  if (!tempPath.empty() && !isMedia) DeleteScanLogFile(tempPath);
}

bool DeleteScanLogFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::path scanLog = fs::canonical(GetScanLogFolder(), ec);
  if (ec) return false;
  const fs::path file(path);
  const fs::path folder = fs::canonical(file.parent_path(), ec);
  if (ec || folder != scanLog) return false;
  // The link itself, not what it leads to, when the name is a link.
  const fs::file_status status = fs::symlink_status(folder / file.filename(), ec);
  if (ec || fs::is_directory(status)) return false;
  return fs::remove(folder / file.filename(), ec) && !ec;
}
