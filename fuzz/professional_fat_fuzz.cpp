// A whole small volume from the input, swept as the deep scan sweeps it: every value of its
// boot sector and directory sectors is untrusted, and building and walking the tree must end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/fat/fat_structures.h"
#include "engine/fat/professional_fat_recovery.h"

namespace {

std::string ScratchFolder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/corv-deepfat-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    std::string path = made ? made : "/tmp";
    setenv("XDG_DATA_HOME", path.c_str(), 1);
    return path;
  }();
  return folder;
}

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
  const std::string image = ScratchFolder() + "/volume.img";
  const size_t sectors = size / 512;
  {
    FILE* f = fopen(image.c_str(), "wb");
    if (f == nullptr) return 0;
    fwrite(data, 1, sectors * 512, f);
    fclose(f);
  }
  CProfessionalFatRecovery engine;
  if (engine.OpenImage(image, 'F') != 0) return 0;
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
  // A fresh store for the next input (stores of the same minute share a name).
  std::error_code ignored;
  std::filesystem::remove_all(ScratchFolder() + "/CorvFileRecovery", ignored);
  return 0;
}
