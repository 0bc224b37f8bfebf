/*
 * Queues listed files, then checks the start of their data in batches. Run sorts the queue by disk
 * offset, merges near sectors into pieces, tries each piece from the system's memory, then reads
 * the others in ascending order with hints sent ahead. A piece that fails is retried sector by
 * sector. The store is written only where the check returns 0.
 */
#include "engine/store/first_sector_checks.h"

#include <algorithm>

namespace {
// Sectors this close together are read in one request, up to kPieceBytes (more would copy
// bytes for nothing when the volume is in memory).
constexpr uint64_t kGapBytes = 4u << 10;
constexpr uint64_t kPieceBytes = 1u << 20;
// Pieces asked of the system ahead of the one being read.
constexpr size_t kPiecesAhead = 64;
}  // namespace

// unit_ is a divisor later, so 0 becomes 512. A sector size below the unit is raised to it: 512
// with a unit of 4096 gives 4096.
FirstSectorChecks::FirstSectorChecks(DiskHandle* disk, uint32_t unit, uint32_t sectorBytes)
    : disk_(disk), unit_(unit ? unit : 512), sectorBytes_(std::max(sectorBytes, unit ? unit : 512u)) {}

void FirstSectorChecks::Add(uint32_t recordIndex, uint64_t diskByte, std::string extension) {
  pending_.push_back(Pending{diskByte, recordIndex, std::move(extension)});
}

bool FirstSectorChecks::Read(uint64_t byte, uint64_t length, uint8_t* out) const {
  // An unaligned offset would be rounded down by the division below and read from an earlier
  // place.
  if (byte % unit_ != 0 || length % unit_ != 0 || length > INT32_MAX) return false;
  const auto count = static_cast<int32_t>(length / unit_);
  int32_t got = 0;
  return ReadSectorsInOneRequest(disk_, out, byte / unit_, count, static_cast<int32_t>(unit_), &got) == 0 &&
         got == count;
}

bool FirstSectorChecks::ReadCached(const Piece& piece, uint8_t* out) const {
  const uint64_t first = piece.start / unit_;
  const uint64_t count = (piece.end - piece.start) / unit_;
  // Testing first before subtracting keeps the difference from wrapping: with 100 sectors and
  // first at 98, a count of 3 exceeds the 2 left and is refused.
  if (piece.start % unit_ != 0 || first > disk_->totalSectors || count > disk_->totalSectors - first)
    return false;
  return disk_->device.ReadCachedAt(piece.start, out, piece.end - piece.start);
}

void FirstSectorChecks::WillRead(const Piece& piece) const {
  disk_->device.WillRead(piece.start, piece.end - piece.start);
}

void FirstSectorChecks::Run(const std::function<uint32_t(const Pending&, const uint8_t*)>& check,
                            CScanResultStore* store) {
  std::vector<Pending> checks = std::move(pending_);
  pending_.clear();
  reads_ = Reads{};
  if (checks.empty() || disk_ == nullptr || store == nullptr) return;
  std::sort(checks.begin(), checks.end(),
            [](const Pending& a, const Pending& b) { return a.diskByte < b.diskByte; });
  std::vector<Piece> pieces;
  for (size_t i = 0; i < checks.size(); ++i) {
    const uint64_t at = checks[i].diskByte;
    // The end offset would overflow. Sorting puts such entries last, so no piece's index range
    // covers one.
    if (at > UINT64_MAX - sectorBytes_) continue;
    // With 512-byte sectors, a piece ending at 512 takes in a sector at 4608 (512 + 4096), but not
    // one at 5120.
    if (!pieces.empty() && at <= pieces.back().end + kGapBytes &&
        at + sectorBytes_ - pieces.back().start <= kPieceBytes) {
      pieces.back().end = std::max(pieces.back().end, at + sectorBytes_);
      pieces.back().last = i + 1;
    } else {
      pieces.push_back(Piece{at, at + sectorBytes_, i, i + 1});
    }
  }
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> sector(sectorBytes_);
  auto checkPiece = [&](const Piece& piece, bool whole) {
    for (size_t i = piece.first; i < piece.last; ++i) {
      const Pending& p = checks[i];
      const uint8_t* data = bytes.data() + (p.diskByte - piece.start);
      // A piece that failed as a whole: each sector alone, so a bad one costs only its file.
      if (!whole) {
        if (!Read(p.diskByte, sectorBytes_, sector.data())) continue;
        ++reads_.alone;
        data = sector.data();
      }
      if (check(p, data) == 0) store->SetContentCheck(p.recordIndex, 0);
    }
  };
  std::vector<size_t> waiting;
  for (size_t i = 0; i < pieces.size(); ++i) {
    bytes.resize(pieces[i].end - pieces[i].start);
    if (ReadCached(pieces[i], bytes.data())) {
      ++reads_.cached;
      checkPiece(pieces[i], true);
    } else {
      waiting.push_back(i);
    }
  }
  size_t advised = 0;
  for (size_t w = 0; w < waiting.size(); ++w) {
    // advised keeps its value between turns: the first announces up to 65 pieces, the one about to
    // be read and 64 ahead, and each later turn adds at most one.
    for (; advised < waiting.size() && advised <= w + kPiecesAhead; ++advised) WillRead(pieces[waiting[advised]]);
    const Piece& piece = pieces[waiting[w]];
    bytes.resize(piece.end - piece.start);
    ++reads_.uncached;
    checkPiece(piece, Read(piece.start, piece.end - piece.start, bytes.data()));
  }
}
