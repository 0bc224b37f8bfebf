#include "ui/preview/preview_data.h"

#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/data_folder.h"
#include "services/presentation_helpers.h"

namespace fs = std::filesystem;

namespace {

// Mapped by itself: the allocator would hand a reused 20 MiB block back and clear all of it.
uint8_t* MapZeroedBuffer(size_t bytes) {
  void* buffer = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return buffer == MAP_FAILED ? nullptr : static_cast<uint8_t*>(buffer);
}

}  // namespace

void PreviewData::RawBufferRelease::operator()(uint8_t* buffer) const {
  if (buffer) ::munmap(buffer, kPreviewRawCapacity);
}

PreviewData::PreviewData() : rawBuffer(MapZeroedBuffer(kPreviewRawCapacity)) {
  ClearRecord(&currentRecord);
  if (!rawBuffer) rawCapacity = 0;
}

PreviewData::~PreviewData() {
  if (!tempPath.empty() && !isMedia) DeleteScanLogFile(tempPath);
}

std::string PreviewDumpText(const uint8_t* bytes, uint32_t count) {
  // A 20 MiB buffer never becomes a text of 20 million characters.
  return BytesToText(bytes, static_cast<int32_t>(std::min(count, kPreviewDumpBytes)));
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
