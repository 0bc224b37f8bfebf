#include "ui/preview/preview_data.h"

#include <sys/mman.h>

#include <algorithm>
#include <filesystem>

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
  // Told by its name alone, then removed through ScanLog's own descriptor: nothing resolves
  // the path again, so a link in the place of ScanLog leads nowhere.
  const fs::path file = fs::path(path).lexically_normal();
  const fs::path scanLog = fs::path(GetScanLogFolder()).lexically_normal();
  if (!file.has_filename() || file.parent_path() != scanLog) return false;
  const OwnFolder folder(scanLog.string(), false);
  return folder.Remove(file.filename().string()) == 0;
}
