#pragma once
// The Ext engine recognises nothing inside an Ext file system: a quick scan of an Ext partition
// yields an engine with no records.
#include "engine/core/recovery_engine_stubs.h"
#include "engine/core/sector_reader.h"

class CFastExtRecovery : public CRecoveryEngineStubs {
 public:
  int32_t OpenImage(const std::string& imagePath, uint16_t driveLetter) override;
  int32_t OpenDisk(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                   uint16_t driveLetter) override;
  int32_t OpenShared(const SharedSource& source) override;
  // Its scan reads nothing: it ends at once, with nothing found.
  int32_t Scan(const char*) override { return winerr::kSuccess; }
  ~CFastExtRecovery() override;

 private:
  DiskHandle disk_;
  uint64_t startSector_ = 0;
  uint64_t sectorCount_ = 0;
};
