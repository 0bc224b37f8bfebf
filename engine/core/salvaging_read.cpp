#include "engine/core/salvaging_read.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/win_error.h"

namespace {

class Salvage {
 public:
  Salvage(DiskHandle* disk, uint8_t* buffer, uint64_t start, int32_t sectorSize,
          std::vector<uint8_t>* readable)
      : disk_(disk), buffer_(buffer), start_(start), sectorSize_(sectorSize), readable_(readable) {}

  // Reads [from, from + count) in one call; the sectors that arrived, and whether all did. A
  // piece of a block device is read past the system's cache, whose pages would fail every
  // sector beside a bad one.
  bool Read(int32_t from, int32_t count, int32_t* arrived, bool piece = false) {
    int32_t cause = 0;
    *arrived = 0;
    const int32_t rc = piece && Direct() ? ReadDirect(from, count, arrived, &cause)
                                         : ReadSectorsTellingCause(disk_, At(from), start_ + static_cast<uint64_t>(from),
                                                                   count, sectorSize_, arrived, &cause);
    *arrived = std::clamp(*arrived, 0, count);
    if (rc == 0 && *arrived == count) return true;
    if (out_.result == 0) out_.result = rc != 0 ? rc : winerr::kReadFault;
    if (DeviceStoppedAnswering(disk_, cause)) out_.deviceGone = true;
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
    if (count > 1 && Read(from, count, &arrived, true)) return;
    for (int32_t i = 0; i < count; ++i) {
      if (out_.deviceGone) return Lose(from + i, count - i);
      if (!Read(from + i, 1, &arrived, true)) Lose(from + i, 1);
    }
  }

  // The source once more with reads that bypass the cache, when it is a block device whose
  // blocks the sectors are made of.
  bool Direct() {
    if (!directTried_) {
      directTried_ = true;
      if (disk_->device.IsBlockDevice() && direct_.OpenBlockDeviceForDirectReads(disk_->device) == 0) {
        const uint32_t block = direct_.LogicalBlockSize();
        if (block == 0 || block > 65536 || static_cast<uint32_t>(sectorSize_) % block != 0) direct_.Close();
      }
    }
    return direct_.IsOpen();
  }

  int32_t ReadDirect(int32_t from, int32_t count, int32_t* arrived, int32_t* cause) {
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(sectorSize_);
    if (bounce_.size() < bytes + 65536) bounce_.assign(bytes + 65536, 0);
    // O_DIRECT wants the buffer on a block boundary too.
    uint8_t* aligned = bounce_.data();
    aligned += (65536 - reinterpret_cast<uintptr_t>(aligned) % 65536) % 65536;
    size_t got = 0;
    const uint64_t offset = (start_ + static_cast<uint64_t>(from)) * static_cast<uint64_t>(sectorSize_);
    const int32_t rc = direct_.ReadAt(offset, aligned, bytes, &got);
    *arrived = static_cast<int32_t>(got / static_cast<size_t>(sectorSize_));
    std::memcpy(At(from), aligned, static_cast<size_t>(*arrived) * static_cast<size_t>(sectorSize_));
    if (rc != 0 || got < bytes) {
      *cause = rc != 0 ? rc : winerr::kReadFault;
      return winerr::kReadFault;
    }
    return winerr::kSuccess;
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
  DeviceFile direct_;
  bool directTried_ = false;
  std::vector<uint8_t> bounce_;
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
  if (DeviceStoppedAnswering(disk, cause)) {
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
