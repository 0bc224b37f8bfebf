/*
 * Gives tests the recovery, tree walk and scan setups they share. RecoverLikeTheRun passes a
 * record on under its own name, VisitFolderTree recurses through the engine's listings, and
 * QuickAndDeepNtfsRoads prepares one image for both NTFS engines. The engine belongs to the caller
 * throughout.
 */
#include "recovery_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "recover_into_new_output.h"
#include "engine/factories/engine_factories.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "test_support.h"

RecoveredItem RecoverLikeTheRun(IFileRecoveryParse& engine, const FoundFileRecord& record,
                                const std::string& folder, uint32_t depth) {
  RecoveredItem item;
  item.result = RecoverIntoNewOutput(&engine, record, folder, RecordName(record), depth, &item.path);
  return item;
}

void VisitFolderTree(IFileRecoveryParse& engine, const FoundFileRecord* folder, uint32_t depth,
                     const std::string& prefix,
                     const std::function<void(const std::string& path, const FoundFileRecord&)>& visit) {
  // Ends the recursion when a damaged folder lists itself.
  ASSERT_LT(depth, 32u);
  RecordList children;
  ASSERT_EQ(engine.GetFolderItems(folder, depth, &children), 0);
  for (const FoundFileRecord& child : children) {
    const std::string path = prefix + "/" + RecordName(child);
    visit(path, child);
    if (child.isFolder) VisitFolderTree(engine, &child, depth + 1, path, visit);
  }
}

void QuickAndDeepNtfsRoads(const std::string& image, const std::string& swept,
                           std::vector<ScanRoad>* roads) {
  // copy_file fails when its target exists, so a copy from an earlier call has to go first;
  // removing a missing file is no error.
  std::filesystem::remove(swept);
  std::filesystem::copy_file(image, swept);
  CFastNtfsRecovery probe;
  ASSERT_EQ(probe.OpenImage(image, 'P'), 0);
  uint64_t mftSector = 0;
  ASSERT_TRUE(probe.volume().RecordSector(0, &mftSector));
  // Clears the 16 records NTFS reserves for its own metadata: with 1024-byte records, 16384 bytes
  // from record 0 on. Only the copy is changed.
  PatchFile(swept, mftSector * probe.volume().bytesPerSector(),
            std::vector<uint8_t>(16 * probe.volume().recordBytes(), 0));
  *roads = {ScanRoad{"quick", image, kScanModeQuick, kEngineQuickNtfs},
            ScanRoad{"deep", swept, kScanModeDeep, kEngineDeepNtfs}};
}
