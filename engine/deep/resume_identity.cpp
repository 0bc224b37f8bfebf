#include "engine/deep/resume_identity.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/file_system_recognition.h"
#include "engine/store/scan_history_store.h"
#include "platform/source_fingerprint.h"

namespace {

constexpr uint64_t kReadPieceBytes = 1ull << 20;

void Put(VolumeIdentityHash* out, uint64_t v) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
  out->Add(bytes, sizeof bytes);
}

// Hashes the partition's bytes [offset, offset + length), clipped to the partition and to
// kResumeStructureBytes, in whole sectors, as they are read (megabytes of tables are never
// gathered first); what cannot be read adds nothing.
void AddVolumeBytes(DiskHandle* disk, uint64_t startSector, uint64_t sectorCount, uint64_t ss,
                    uint64_t offset, uint64_t length, VolumeIdentityHash* out) {
  uint64_t first = offset / ss;
  if (first >= sectorCount) return;
  uint64_t left = std::min(length, kResumeStructureBytes);
  left = std::min((left + ss - 1) / ss, sectorCount - first);
  std::vector<uint8_t> piece(static_cast<size_t>(std::max(kReadPieceBytes, ss)));
  while (left > 0) {
    const uint64_t count = std::min<uint64_t>(left, piece.size() / ss);
    int32_t got = 0;
    if (ReadSectors(disk, piece.data(), startSector + first, static_cast<int32_t>(count),
                    static_cast<int32_t>(ss), &got) != 0 ||
        got <= 0)
      return;
    out->Add(piece.data(), static_cast<size_t>(got) * ss);
    first += static_cast<uint64_t>(got);
    left -= std::min<uint64_t>(left, static_cast<uint64_t>(got));
  }
}

// The partition's first `bytes` (at least a sector) into *head; the bytes read whole, which
// stop at the first that cannot be read.
size_t HeadBytes(DiskHandle* disk, uint64_t startSector, uint64_t sectorCount, uint64_t ss,
                 size_t bytes, std::vector<uint8_t>* head) {
  head->assign(static_cast<size_t>(std::max<uint64_t>(bytes, ss)), 0);
  const uint64_t want = std::min<uint64_t>(head->size() / ss, sectorCount);
  int32_t got = 0;
  ReadSectors(disk, head->data(), startSector, static_cast<int32_t>(want), static_cast<int32_t>(ss), &got);
  return static_cast<size_t>(std::max(got, 0)) * ss;
}

}  // namespace

uint32_t ResumeIdentity(DiskHandle* disk, uint64_t startSector, uint64_t sectorCount,
                        int32_t sectorSize, const ListStructuresFinder& listStructures) {
  const uint64_t ss = static_cast<uint64_t>(std::max(sectorSize, 1));
  VolumeIdentityHash hash;
  Put(&hash, startSector);
  Put(&hash, sectorCount);
  Put(&hash, ss);
  const std::string fingerprint = SourceFingerprint(disk->device);
  hash.Add(reinterpret_cast<const uint8_t*>(fingerprint.data()), fingerprint.size());

  std::vector<uint8_t> head;
  const size_t identityBytes =
      HeadBytes(disk, startSector, sectorCount, ss, kVolumeIdentityBytes, &head);
  hash.Add(head.data(), identityBytes);

  // The saved quick results were listed from these: a volume whose FATs or MFT changed since
  // would resume with a list that is no longer the volume's.
  const size_t recognitionBytes =
      HeadBytes(disk, startSector, sectorCount, ss, kRecognitionBytes, &head);
  ByteRange tables;
  if (listStructures && listStructures(head.data(), recognitionBytes, &tables))
    AddVolumeBytes(disk, startSector, sectorCount, ss, tables.offset, tables.length, &hash);
  return hash.Value();
}
