// Every length rule on an arbitrary image whose first sector is the header: lengths stay
// inside the image, and nothing reads outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/carving/carve_context.h"
#include "engine/carving/file_type_table.h"
#include "engine/carving/length_rules.h"
#include "fuzz_carve_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 262144) return 0;
  const int32_t row = data[0] % kFileTypeRowCount;
  const uint32_t flags = data[1];
  FuzzCarveImage image(data + 2, size - 2);
  const std::vector<uint8_t>& bytes = image.bytes();
  const FileTypeLengthFn rule = FileTypeTable[row].length;
  if (rule == nullptr) return 0;
  std::unique_ptr<uint8_t[]> first(new uint8_t[512]);
  std::memcpy(first.get(), bytes.data(), 512);
  image.Aim(0, flags & 1, (flags >> 1) & 1);
  CarveReadBuffer();
  const uint64_t length = rule(first.get(), 512);
  if (length > bytes.size()) __builtin_trap();
  // The same inside a smaller carved area.
  image.Aim(0, flags & 1, (flags >> 1) & 1);
  GetCarveContext().endSector = 1 + (flags >> 2) % 8;
  const uint64_t inArea = rule(first.get(), 512);
  if (inArea > GetCarveContext().endSector * 512) __builtin_trap();
  GetCarveContext().endSector = 0;
  ResetMpegTsCarveList();
  return 0;
}
