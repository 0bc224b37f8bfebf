#pragma once
// Every slot of the engine interface as a stub. Engines derive from it and override the
// operations they own. Queries of an engine that holds nothing answer 0 (nothing there); an
// operation it cannot do (open, scan, recover, preview, a bitmap of free space) answers
// kNotSupported, never success: a deep scan told of a bitmap sweeps only the free extents the
// bitmap gives, which an engine without one never does.
#include "engine/core/engine_interface.h"

class CRecoveryEngineStubs : public IFileRecoveryParse {
 public:
  int32_t OpenImage(const std::string&, uint16_t) override { return winerr::kNotSupported; }
  int32_t OpenDisk(int32_t, uint64_t, uint64_t, uint16_t) override {
    return winerr::kNotSupported;
  }
  int32_t SetProgressCallback(ScanProgressCallback, RecoverProgressCallback, void*,
                              int32_t) override {
    return 0;
  }
  int32_t Scan(const char*) override { return winerr::kNotSupported; }
  int32_t GetFolderItems(const FoundFileRecord*, uint32_t, RecordList*) override { return 0; }
  int32_t CountSubtreeFiles(const FoundFileRecord*, uint32_t, uint32_t*) override { return 0; }
  uint64_t GetItemCount() override { return 0; }
  int32_t GetItemPath(const FoundFileRecord*, std::string*) override { return 0; }
  int32_t GetNextFreeExtent(uint64_t*, uint64_t*) override { return kNoFreeExtentBitmap; }
  int32_t SetListProgressCallback(ListProgressCallback, void*) override { return 0; }
  int32_t GetItemsByType(const std::string&, RecordList*) override { return 0; }
  int32_t BuildAllocationBitmap() override { return winerr::kNotSupported; }
  int32_t Preview(const FoundFileRecord*, std::string*, uint8_t*, uint32_t*,
                  PreviewProgressCallback, void*) override {
    return winerr::kNotSupported;
  }
};
