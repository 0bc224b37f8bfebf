// The first 16 KiB of a partition decide which engine reads it: any bytes must be safe.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/file_system_recognition.h"
#include "engine/factories/file_systems.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> head(kRecognitionBytes, 0);
  std::memcpy(head.data(), data, size < head.size() ? size : head.size());
  (void)RecognizeFileSystem(head.data(), head.size());
  (void)IsNtfsBootSector(head.data());
  (void)IsExtSuperblock(head.data() + 1024);
  return 0;
}
