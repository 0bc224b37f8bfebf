#include "engine/core/recovery_writer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "engine/core/lznt1_unit.h"
#include "engine/core/recovery_output.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"

// ---------------------------------------------------------------- plan

bool RecoveryPlan::Claim(uint64_t offset, uint64_t length) {
  uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end)) return false;
  // The first range starting at or after `offset`, and the one before it.
  auto next = taken_.lower_bound(offset);
  if (next != taken_.end() && next->first < end) return false;
  if (next != taken_.begin() && std::prev(next)->second > offset) return false;
  if (next != taken_.begin() && std::prev(next)->second == offset) {
    std::prev(next)->second = end;
  } else {
    taken_.emplace(offset, end);
  }
  return true;
}

bool RecoveryPlan::AddCompressedUnit(const std::vector<RecoverySourceRange>& stored,
                                     uint32_t unitBytes, uint64_t length) {
  if (length == 0) return true;
  for (const RecoverySourceRange& range : stored)
    if (range.length != 0 && !Claim(range.offset, range.length)) return false;
  units_.push_back({unitBytes, unitRanges_.size(), stored.size()});
  unitRanges_.insert(unitRanges_.end(), stored.begin(), stored.end());
  extents_.push_back({RecoveryExtent::Kind::kCompressedUnit, units_.size() - 1, length});
  mapped_ += length;
  return true;
}

bool RecoveryPlan::AddSource(uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  if (!Claim(offset, length)) return false;
  if (!extents_.empty() && extents_.back().kind == RecoveryExtent::Kind::kSource &&
      extents_.back().offset + extents_.back().length == offset) {
    extents_.back().length += length;
  } else {
    extents_.push_back({RecoveryExtent::Kind::kSource, offset, length});
  }
  mapped_ += length;
  return true;
}

void RecoveryPlan::AddZeros(uint64_t length) {
  if (length == 0) return;
  if (!extents_.empty() && extents_.back().kind == RecoveryExtent::Kind::kZeros)
    extents_.back().length += length;
  else
    extents_.push_back({RecoveryExtent::Kind::kZeros, 0, length});
  mapped_ += length;
}

void RecoveryPlan::AddBytes(const uint8_t* data, size_t length) {
  if (length == 0) return;
  extents_.push_back({RecoveryExtent::Kind::kBytes, bytes_.size(), length});
  bytes_.insert(bytes_.end(), data, data + length);
  mapped_ += length;
}

// ---------------------------------------------------------------- reading a disk

int32_t DiskRecoverySource::ReadSource(uint64_t offset, uint8_t* buffer, size_t length,
                                       size_t* got) {
  *got = 0;
  DiskHandle* disk = RecoveryDisk();
  const uint64_t unit = ReadUnitBytes();
  if (disk == nullptr || unit == 0) return winerr::kInvalidHandle;
  const uint64_t sector = offset / unit;
  if (sector >= disk->totalSectors) return winerr::kReadFault;
  const uint64_t count = std::min<uint64_t>(length / unit, disk->totalSectors - sector);
  int32_t sectors = 0;
  const int32_t rc = ReadSectorsInOneRequest(disk, buffer, sector, static_cast<int32_t>(count),
                                             static_cast<int32_t>(unit), &sectors);
  *got = static_cast<size_t>(sectors > 0 ? sectors : 0) * unit;
  return rc;
}

size_t DiskRecoverySource::CopySource(uint64_t offset, size_t length, OutputFile* file) {
  DiskHandle* disk = RecoveryDisk();
  const uint64_t unit = ReadUnitBytes();
  uint64_t end = 0;
  if (disk == nullptr || file == nullptr || unit == 0 ||
      __builtin_mul_overflow(disk->totalSectors, unit, &end) || offset >= end)
    return 0;
  // Only the whole units that ReadSource would give; the rest takes its road.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(length, end - offset));
  if (!disk->device.ReadsAsStored(offset, n)) return 0;
  size_t copied = 0;
  file->CopyFrom(disk->device.fd(), offset, n, &copied);
  return copied;
}

void DiskRecoverySource::WillReadSource(uint64_t offset, uint64_t length) {
  DiskHandle* disk = RecoveryDisk();
  if (disk != nullptr) disk->device.WillRead(offset, length);
}

// ---------------------------------------------------------------- streaming

namespace {

// The source piece read after the one at extent `index`, `within` bytes in: the rest of that
// extent, or the next source extent.
void AnnounceNext(RecoverySource* source, const std::vector<RecoveryExtent>& extents,
                  size_t index, uint64_t within, uint64_t left) {
  if (left == 0) return;
  const RecoveryExtent& current = extents[index];
  if (within < current.length) {
    source->WillReadSource(current.offset + within,
                           std::min<uint64_t>({current.length - within, left, kRecoveryRequestBytes}));
    return;
  }
  for (size_t i = index + 1; i < extents.size(); ++i) {
    if (extents[i].kind != RecoveryExtent::Kind::kSource) continue;
    source->WillReadSource(extents[i].offset,
                           std::min<uint64_t>({extents[i].length, left, kRecoveryRequestBytes}));
    return;
  }
}

// Reads `length` source bytes at any byte address into `out`, in whole units.
int32_t ReadSourceRange(RecoverySource* source, uint64_t offset, uint64_t length, uint64_t unit,
                        std::vector<uint8_t>* scratch, uint8_t* out) {
  const uint64_t skip = offset % unit;
  const uint64_t span = (skip + length + unit - 1) / unit * unit;
  if (scratch->size() < span) scratch->resize(span);
  size_t got = 0;
  const int32_t rc = source->ReadSource(offset - skip, scratch->data(), span, &got);
  if (got < skip + length) return rc != 0 ? rc : winerr::kReadFault;
  std::memcpy(out, scratch->data() + skip, length);
  return winerr::kSuccess;
}

// The unit's stored ranges read and decompressed into `decoder`.
int32_t DecompressPlanUnit(RecoverySource* source, const RecoveryPlan& plan,
                           const RecoveryCompressedUnit& unit, uint64_t readUnit,
                           std::vector<uint8_t>* stored, std::vector<uint8_t>* scratch,
                           Lznt1Unit* decoder) {
  stored->clear();
  for (size_t r = 0; r < unit.rangeCount; ++r) {
    const RecoverySourceRange& range = plan.unitRanges()[unit.firstRange + r];
    const size_t at = stored->size();
    stored->resize(at + range.length);
    const int32_t rc =
        ReadSourceRange(source, range.offset, range.length, readUnit, scratch, stored->data() + at);
    if (rc != 0) return rc;
  }
  return decoder->Decompress(stored->data(), stored->size(), unit.unitBytes);
}

}  // namespace

int32_t StreamRecoveryPlan(RecoverySource* source, const RecoveryPlan& plan, uint64_t limit,
                           const RecoverySink& sink, const RecoveryCopier& copier) {
  const uint64_t total = std::min(plan.length(), limit);
  const uint64_t unit = std::max<uint32_t>(1, source->ReadUnitBytes());
  const std::vector<RecoveryExtent>& extents = plan.extents();
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> zeros;
  uint64_t done = 0;
  bool copying = static_cast<bool>(copier);
  std::unique_ptr<Lznt1Unit> decoder;
  std::vector<uint8_t> stored;
  for (size_t i = 0; i < extents.size() && done < total; ++i) {
    const RecoveryExtent& extent = extents[i];
    const uint64_t want = std::min(extent.length, total - done);
    if (extent.kind == RecoveryExtent::Kind::kCompressedUnit) {
      // One unit at a time: a compressed file costs one unit's memory, whatever its size.
      int32_t rc = winerr::kSuccess;
      try {
        if (!decoder) decoder = std::make_unique<Lznt1Unit>();
        rc = DecompressPlanUnit(source, plan, plan.units()[extent.offset], unit, &stored, &buffer,
                                decoder.get());
      } catch (const std::bad_alloc&) {
        return winerr::kNotEnoughMemory;
      }
      if (rc != 0) return rc;
      done += want;
      const int32_t answer = sink(decoder->data(), static_cast<size_t>(want), done);
      if (answer != 0) return answer;
      continue;
    }
    uint64_t within = 0;
    while (within < want) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kRecoveryRequestBytes, want - within));
      if (copying && extent.kind == RecoveryExtent::Kind::kSource) {
        size_t moved = 0;
        const int32_t answer = copier(extent.offset + within, n, done, &moved);
        within += moved;
        done += moved;
        if (answer != 0) return answer;
        if (moved == n) {
          AnnounceNext(source, extents, i, within, total - done);
          continue;
        }
        // The rest of the file is read and written, which meets the fault if there is one.
        copying = false;
        n -= moved;
      }
      const uint8_t* data = nullptr;
      size_t arrived = n;
      int32_t rc = winerr::kSuccess;
      try {
        if (extent.kind == RecoveryExtent::Kind::kBytes) {
          data = plan.bytes().data() + extent.offset + within;
        } else if (extent.kind == RecoveryExtent::Kind::kZeros) {
          if (zeros.size() < n) zeros.assign(n, 0);
          data = zeros.data();
        } else {
          // Whole units around the piece; a range that starts inside a unit skips into it.
          const uint64_t at = extent.offset + within;
          const uint64_t skip = at % unit;
          const uint64_t span = (skip + n + unit - 1) / unit * unit;
          if (buffer.size() < span) buffer.resize(span);
          size_t got = 0;
          rc = source->ReadSource(at - skip, buffer.data(), span, &got);
          arrived = got > skip ? static_cast<size_t>(std::min<uint64_t>(n, got - skip)) : 0;
          if (arrived == 0) return rc != 0 ? rc : winerr::kReadFault;
          if (rc == 0 && arrived < n) rc = winerr::kReadFault;
          // Asked for now, so that it arrives while this piece is written out.
          if (rc == 0) AnnounceNext(source, extents, i, within + n, total - done - n);
          data = buffer.data() + skip;
        }
      } catch (const std::bad_alloc&) {
        return winerr::kNotEnoughMemory;
      }
      within += arrived;
      done += arrived;
      const int32_t answer = sink(data, arrived, done);
      if (answer != 0) return answer;
      if (rc != 0) return rc;  // the piece arrived only in part
    }
  }
  return done < total ? plan.shortfall() : winerr::kSuccess;
}

// ---------------------------------------------------------------- files and folders

namespace {

using OpenOutput = std::function<int32_t(OutputFile* file, std::string* path)>;

class ItemWriter {
 public:
  ItemWriter(RecoverySource* source, RecoverProgressCallback callback, void* context)
      : source_(source), callback_(callback), context_(context) {}

  int32_t Report(int32_t percent, int32_t result, const std::string& path) const {
    if (callback_ == nullptr) return 0;
    // An engine's own negative codes are failures too: never shown as a success.
    const uint32_t error = result > 0 ? static_cast<uint32_t>(result)
                                      : (result < 0 ? winerr::kFileCorrupt : 0u);
    return callback_(context_, percent, 100, error, path.c_str());
  }

  // Plans first, so that a record that cannot be recovered leaves no file: `open` opens
  // `file` under its own name (into *path) only then; without `open`, `file` is open already.
  int32_t WriteFile(const FoundFileRecord& record, OutputFile* file, const OpenOutput& open,
                    std::string path) const {
    RecoveryPlan plan;
    int32_t rc = source_->PlanRecovery(record, &plan);
    if (rc == 0 && open) rc = open(file, &path);
    if (rc == 0) {
      const uint64_t total = plan.length();
      const auto progress = [&](uint64_t done) {
        if (done >= total) return 0;
        return Report(static_cast<int32_t>(done * 100 / total), 0, path);
      };
      rc = StreamRecoveryPlan(
          source_, plan, UINT64_MAX,
          [&](const uint8_t* data, size_t n, uint64_t done) {
            // A failed write ends the file: going on would shift the rest.
            const int32_t written = file->Write(data, n);
            return written != 0 ? written : progress(done);
          },
          // Source bytes go from the source's cache to the file's in one copy where the
          // system can; a fault on the way is met again by the read and write after it.
          [&](uint64_t offset, size_t n, uint64_t done, size_t* moved) {
            *moved = source_->CopySource(offset, n, file);
            return *moved == n ? progress(done + n) : 0;
          });
      const int32_t closed = file->Close();
      if (rc == 0) rc = closed;
    } else {
      file->Close();
    }
    if (rc == CancelCode || (rc == 0 && plan.quietWhenEmpty())) return rc;
    const int32_t answer = Report(100, rc, path);
    return rc == 0 && answer != 0 ? answer : rc;
  }

 private:
  RecoverySource* source_;
  RecoverProgressCallback callback_;
  void* context_;
};

struct QueuedFolder {
  FoundFileRecord record;
  std::string path;
  uint32_t depth;
};

// The subtree of `folder` into the folder `path`, made already; its children are filed under
// `depth`.
int32_t FillFolderTree(IFileRecoveryParse* engine, const ItemWriter& writer,
                       const FoundFileRecord& folder, const std::string& path, uint32_t depth) {
  std::deque<QueuedFolder> queue;
  queue.push_back({folder, path, depth});
  // A folder's children are filed under (depth, its id): each such listing is asked for once,
  // so folders that name each other on a damaged disk cannot keep the walk going.
  std::set<std::pair<uint32_t, uint32_t>> listed;
  int32_t result = winerr::kSuccess;
  while (!queue.empty()) {
    QueuedFolder current = std::move(queue.front());
    queue.pop_front();
    const uint32_t id = current.record.itemId;  // the record is packed: no reference into it
    if (!listed.insert({current.depth, id}).second) continue;
    RecordList children;
    if (engine->GetFolderItems(&current.record, current.depth, &children) != 0) continue;
    for (const FoundFileRecord& child : children) {
      const std::string name = RecordName(child);
      const std::string shown = JoinPath(current.path, MakeSafeFileName(name));
      int32_t rc = winerr::kSuccess;
      if (child.isFolder) {
        std::string created;
        rc = CreateUniqueFolder(current.path, name, &created);
        if (rc == 0) {
          queue.push_back({child, created, current.depth + 1});
        } else if (writer.Report(100, rc, shown) == CancelCode) {
          return CancelCode;
        }
      } else {
        // Names meeting in one folder get "(n)" names; no name leaves the folder.
        OutputFile file;
        rc = writer.WriteFile(
            child, &file,
            [&current, &name](OutputFile* out, std::string* made) {
              return CreateUniqueFile(current.path, name, out, made);
            },
            shown);
        SettleRecoveryFile(&file, child, rc != 0, true);
      }
      if (rc == CancelCode) return CancelCode;
      if (rc == winerr::kDiskFull) return rc;  // nothing more can be written
      if (rc != 0) result = rc;
    }
  }
  return result;
}

}  // namespace

int32_t RecoverFoundItemInto(IFileRecoveryParse* engine, RecoverySource* source,
                             const FoundFileRecord* record, RecoveryOutput* output,
                             RecoverProgressCallback callback, void* context) {
  if (engine == nullptr || source == nullptr || record == nullptr || output == nullptr)
    return winerr::kInvalidParameter;
  const ItemWriter writer(source, callback, context);
  if (record->isFolder) {
    if (output->folder.empty()) return winerr::kInvalidParameter;
    return FillFolderTree(engine, writer, *record, output->folder, output->depth);
  }
  if (output->file == nullptr || !output->file->IsOpen()) return winerr::kInvalidParameter;
  return writer.WriteFile(*record, output->file, nullptr, output->file->path());
}
