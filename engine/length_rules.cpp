// Placeholder lengths (one sector) until the read-on rules are in.
#include "engine/length_rules.h"
#include "engine/carve_context.h"

// The result comes from the shared carve context on each call, not from the bytes: both parameters
// are unnamed, so null or short input changes nothing. The context's sectorSize must therefore be
// set first. With 512 there the answer is 512; as the length in CarveSector with 512-byte sectors,
// that advances (512 + 511) / 512 = 1 sector.
uint64_t GetBmpLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetAviLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetWavLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetSwfLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetAsfLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetCabLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetTtfLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetIcoLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
// The size in the name has no influence on the result: this and the 256M, 2G, 4G, 6G and 64G
// variants return the same value.
uint64_t GetLengthUntilNextFile128M(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetLengthUntilNextFile256M(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetFlaLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetLengthUntilNextFile2G(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetLengthUntilNextFile4G(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetLengthUntilNextFile6G(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetLengthUntilNextFile64G(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetGifLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetPngLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetRarLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetMpegLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetRealMediaLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetMp4Length(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetApeLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetPdfLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetZipLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetOoxmlLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetSevenZipLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetJpegLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetMp3Length(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetOleDocumentLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetMpegTsLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
uint64_t GetMidiLength(const uint8_t*, int32_t) { return static_cast<uint64_t>(GetCarveContext().sectorSize); }
// Gives 0 where the length rules above give a sector. As a length in CarveSector, 0 would still
// advance one sector, because the jump there has a minimum of 1.
uint64_t GetOleSizeFromFat(const uint8_t*, int32_t) { return 0; }
// The result is signed so that -1 stays distinct from position 0. Test the sign before mixing it
// with the unsigned lengths: converted to uint64_t, -1 becomes 18446744073709551615.
int64_t FindJpegEnd(const uint8_t*, uint32_t, int32_t) { return -1; }
int64_t FindGifTrailer(const uint8_t*, uint32_t, int32_t) { return -1; }
int64_t FindPngEnd(const uint8_t*, uint32_t, int32_t) { return -1; }
// The value behind the pointer is not written when the answer is false, so a caller must not read
// it then unless it set it beforehand.
bool FindNextFileStart(const uint8_t*, int32_t, uint64_t*) { return false; }
// Same contract as FindNextFileStart: false, with the caller's value left as it was.
bool FindNextFileStartSkippingMpeg(const uint8_t*, int32_t, uint64_t*) { return false; }
