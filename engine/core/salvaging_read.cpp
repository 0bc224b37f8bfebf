#include "engine/core/salvaging_read.h"

#include <algorithm>
#include <cstring>

#include "platform/win_error.h"

namespace {

class Salvage {
 public:
  Salvage(DiskHandle* disk, uint8_t* buffer, uint64_t start, int32_t sectorSize,
          std::vector<uint8_t>* readable)
      : disk_(disk), buffer_(buffer), start_(start), sectorSize_(sectorSize), readable_(readable) {}

  // Reads [from, from + count) in one call; the sectors that arrived, and whether all did.
  bool Read(int32_t from, int32_t count, int32_t* arrived) {
    int32_t cause = 0;
    *arrived = 0;
    const int32_t rc = ReadSectorsTellingCause(disk_, At(from), start_ + static_cast<uint64_t>(from),
                                               count, sectorSize_, arrived, &cause);
    *arrived = std::clamp(*arrived, 0, count);
    if (rc == 0 && *arrived == count) return true;
    if (out_.result == 0) out_.result = rc != 0 ? rc : winerr::kReadFault;
    if (cause == winerr::kNotReady) out_.deviceGone = true;
    return false;
  }

  // Sectors [from, from + count) did not arrive.
  void Lose(int32_t from, int32_t count) {
    if (count <= 0) return;
    std::memset(At(from), 0, static_cast<size_t>(count) * static_cast<size_t>(sectorSize_));
    if (readable_) std::fill_n(readable_->begin() + from, count, uint8_t{0});
    out_.unreadable += static_cast<uint32_t>(count);
  }

  // One piece alone, and should it fail each of its sectors alone.
  void ReadPiece(int32_t from, int32_t count) {
    int32_t arrived = 0;
    if (count > 1 && Read(from, count, &arrived)) return;
    for (int32_t i = 0; i < count; ++i) {
      if (out_.deviceGone) return Lose(from + i, count - i);
      if (!Read(from + i, 1, &arrived)) Lose(from + i, 1);
    }
  }

  const SalvagedRead& result() const { return out_; }
  bool deviceGone() const { return out_.deviceGone; }

 private:
  uint8_t* At(int32_t sector) const {
    return buffer_ + static_cast<size_t>(sector) * static_cast<size_t>(sectorSize_);
  }

  DiskHandle* disk_;
  uint8_t* buffer_;
  uint64_t start_;
  int32_t sectorSize_;
  std::vector<uint8_t>* readable_;
  SalvagedRead out_;
};

}  // namespace

SalvagedRead SalvageFailedRead(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                               int32_t sectorSize, int32_t pieceSectors, int32_t arrived,
                               std::vector<uint8_t>* readable) {
  if (readable) readable->assign(count > 0 ? static_cast<size_t>(count) : 0, 1);
  Salvage salvage(disk, static_cast<uint8_t*>(buffer), start, sectorSize, readable);
  if (disk == nullptr || buffer == nullptr || count <= 0 || sectorSize <= 0) {
    if (readable) std::fill(readable->begin(), readable->end(), uint8_t{0});
    SalvagedRead invalid;
    invalid.result = winerr::kInvalidParameter;
    invalid.unreadable = static_cast<uint32_t>(std::max(count, 0));
    return invalid;
  }
  // Pieces count from the buffer's start, so a file record is always read as one.
  const int32_t piece = std::max(pieceSectors, 1);
  // ReadSectors fails a 64 KiB request at a time: the bad sector lies in the one after what
  // arrived, so that stretch is read in pieces and what follows it whole once more.
  const int32_t stretch =
      std::max<int32_t>(piece, kSectorReadPieceBytes / sectorSize / piece * piece);
  int32_t pos = std::clamp(arrived, 0, count) / piece * piece;
  while (pos < count) {
    if (salvage.deviceGone()) {
      salvage.Lose(pos, count - pos);
      break;
    }
    const int32_t stretchEnd = std::min(count, pos + stretch);
    for (int32_t at = pos; at < stretchEnd; at += piece) {
      if (salvage.deviceGone()) {
        salvage.Lose(at, stretchEnd - at);
        break;
      }
      salvage.ReadPiece(at, std::min(piece, stretchEnd - at));
    }
    pos = stretchEnd;
    if (pos >= count || salvage.deviceGone()) continue;
    if (salvage.Read(pos, count - pos, &arrived)) break;
    pos += arrived / piece * piece;
  }
  SalvagedRead out = salvage.result();
  if (out.unreadable == 0) out.result = 0;  // every sector came in the end
  return out;
}

SalvagedRead ReadSectorsSalvaging(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                                  int32_t sectorSize, int32_t pieceSectors,
                                  std::vector<uint8_t>* readable) {
  int32_t arrived = 0;
  int32_t cause = 0;
  const int32_t rc = ReadSectorsTellingCause(disk, buffer, start, count, sectorSize, &arrived, &cause);
  if (rc == 0 && arrived == count) {
    if (readable) readable->assign(static_cast<size_t>(count), 1);
    return {};
  }
  if (rc == winerr::kInvalidParameter || rc == winerr::kInvalidHandle) {
    if (readable) readable->assign(count > 0 ? static_cast<size_t>(count) : 0, 0);
    SalvagedRead invalid;
    invalid.result = rc;
    invalid.unreadable = static_cast<uint32_t>(std::max(count, 0));
    return invalid;
  }
  if (cause == winerr::kNotReady) {
    // Gone: nothing more is asked of it.
    if (readable) readable->assign(static_cast<size_t>(count), 0);
    if (readable) std::fill_n(readable->begin(), std::clamp(arrived, 0, count), uint8_t{1});
    SalvagedRead gone;
    gone.result = winerr::kNotReady;
    gone.deviceGone = true;
    gone.unreadable = static_cast<uint32_t>(count - std::clamp(arrived, 0, count));
    std::memset(static_cast<uint8_t*>(buffer) + static_cast<size_t>(count - gone.unreadable) * sectorSize, 0,
                static_cast<size_t>(gone.unreadable) * sectorSize);
    return gone;
  }
  return SalvageFailedRead(disk, buffer, start, count, sectorSize, pieceSectors, arrived, readable);
}
