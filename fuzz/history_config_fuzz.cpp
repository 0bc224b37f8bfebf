// "config" is read back at start-up; whatever it holds, the history must answer without
// crashing and never touch a folder outside ScanLog.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/store/scan_history_store.h"

namespace {
const std::string& Root() {
  // A fixed place, so that the seeds can name folders inside it.
  static const std::string root = [] {
    std::string r = "/tmp/corv_history_fuzz";
    std::filesystem::create_directories(r + "/ScanLog");
    std::filesystem::create_directories(r + "/outside");
    return r;
  }();
  return root;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string scanLog = Root() + "/ScanLog";
  if (FILE* f = std::fopen((scanLog + "/config").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  ScanHistoryStore history(scanLog);
  for (const auto& r : history.Records()) {
    ScanHistoryRecord found{};
    if (history.FindByPartition(r.diskIndex, r.startSector, r.sectorCount, r.volumeFreeBytes,
                                &found) == 1) {
      if (!IsResumableRecord(found, scanLog)) __builtin_trap();
      if (found.positionInExtent > found.extentLength) __builtin_trap();
    }
    history.DeleteScanFiles(HistoryScanFolder(r));
  }
  // The current folder is always ScanLog/<number>/.
  if (!history.IsScanFolderPath(history.GetScanFolder())) __builtin_trap();
  if (!std::filesystem::exists(Root() + "/outside")) __builtin_trap();
  return 0;
}
