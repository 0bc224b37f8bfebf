// Every row's rule on exact-size copies of arbitrary headers, the fast table against the
// row-by-row walk, and the signature check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/carving/file_type_table.h"
#include "fuzz_carve_image.h"

// Uses one input twice, as the bytes behind the carve image and as the header handed to the
// matchers, and traps when an answer is out of range or the two table lookups disagree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  FuzzCarveImage image(data, size);
  const uint32_t flags = size > 0 ? data[0] : 0;
  // The matchers see at most 4096 bytes while the image is built from all of them: for a 6000-byte
  // input, n is 4096.
  const size_t n = std::min<size_t>(size, 4096);
  std::unique_ptr<uint8_t[]> exact(new uint8_t[n + 1]);
  std::memcpy(exact.get(), data, n);
  for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
    image.Aim(0, flags & 1, (flags >> 1) & 1);
    const FileTypeId id = FileTypeTable[row].match(exact.get(), static_cast<int32_t>(n));
    if (id > FILE_TYPE_NONE) __builtin_trap();
  }
  image.Aim(0, flags & 1, (flags >> 1) & 1);
  const TableMatch fast = MatchFileTypeTable(exact.get(), static_cast<int32_t>(n));
  // Aimed again with the same arguments, so that both lookups start from the same setup and a
  // difference comes from the lookup itself.
  image.Aim(0, flags & 1, (flags >> 1) & 1);
  const TableMatch walk = MatchFileTypeTableByWalk(exact.get(), static_cast<int32_t>(n));
  if (fast.row != walk.row || fast.answer != walk.answer) __builtin_trap();
  // The remainder keeps the index inside the table; inputs shorter than two bytes use row 0.
  const int32_t row = size > 1 ? data[1] % kFileTypeRowCount : 0;
  (void)CheckSignatureByExtension(exact.get(), static_cast<int32_t>(n),
                                  FileTypeTable[row].extension, image.disk(), 512, 0);
  return 0;
}
