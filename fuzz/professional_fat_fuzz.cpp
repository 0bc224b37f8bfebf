// A whole small volume from the input, swept as the deep scan sweeps it: every value of its
// boot sector and directory sectors is untrusted, and building and walking the tree must end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/fat/fat_structures.h"
#include "engine/fat/professional_fat_recovery.h"
#include "fuzz_support.h"

namespace {

void Walk(CProfessionalFatRecovery& engine, const FoundFileRecord* folder, uint32_t depth,
          int* budget) {
  RecordList children;
  if (--*budget < 0 || engine.GetFolderItems(folder, depth, &children) != 0) return;
  for (const FoundFileRecord& child : children) {
    if (child.isFolder) Walk(engine, &child, depth + 1, budget);
    uint8_t buffer[256];
    uint32_t length = sizeof buffer;
    FoundFileRecord plain = child;
    SetRecordName(&plain, "x");
    engine.Preview(&plain, nullptr, buffer, &length, nullptr, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (1u << 20)) return 0;
  FuzzScratchFolder();
  static MemoryImage image;
  const size_t sectors = size / 512;
  if (!image.Assign(data, sectors * 512)) return 0;
  CProfessionalFatRecovery engine;
  if (engine.OpenImage(image.path(), 'F') != 0) return 0;
  engine.BeginScan(nullptr);
  engine.ReadBootSector();
  for (size_t i = 0; i < sectors; ++i) {
    const uint8_t* s = data + i * 512;
    if (IsDotDirPair(s))
      engine.AddDirectorySector(s, i);
    else if (IsPlausibleDirCluster(s, 512))
      engine.AddDirectoryFragment(s, i);
  }
  engine.BuildTree();
  int budget = 200;
  Walk(engine, nullptr, 0, &budget);
  uint32_t count = 0;
  engine.CountSubtreeFiles(nullptr, 0, &count);
  ForgetScans();
  return 0;
}
