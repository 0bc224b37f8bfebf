#pragma once
// The one writer of recovered files. Every engine describes a found file as a plan: the pieces
// of its data in file order (ranges of its source, runs of zeros, bytes it already holds) and
// the file's final length; the writer copies the source into the file inside the system where
// it can, else reads it in large requests and writes them, reports progress and stops on the
// first error. Folders are walked here too, breadth first, each folder listing asked for once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/engine_interface.h"
#include "engine/core/sector_reader.h"

class OutputFile;

// A single read or copy takes at most this much; the next one is announced ahead.
constexpr size_t kRecoveryRequestBytes = 4u << 20;

struct RecoveryExtent {
  enum class Kind : uint8_t { kSource, kZeros, kBytes, kCompressedUnit };
  Kind kind = Kind::kSource;
  // kSource: byte address on the source; kBytes: position in the plan's bytes; kCompressedUnit:
  // the unit's index in the plan's units
  uint64_t offset = 0;
  uint64_t length = 0;  // bytes of the file
};

// A unit of a compressed stream: its stored bytes are source ranges, in order, that decompress
// (LZNT1) into unitBytes bytes, of which the extent takes the first.
struct RecoveryCompressedUnit {
  uint32_t unitBytes = 0;
  size_t firstRange = 0;  // in the plan's unit ranges
  size_t rangeCount = 0;
};
struct RecoverySourceRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

class RecoveryPlan {
 public:
  // Appends a source range, joined to the previous one when adjacent. A range that overlaps one
  // already in the plan (a cluster chain that comes back, runs that claim the same clusters)
  // is refused: the plan ends there and the file stops with kFileCorrupt after what came before.
  bool AddSource(uint64_t offset, uint64_t length);
  void AddZeros(uint64_t length);
  void AddBytes(const uint8_t* data, size_t length);
  // Appends `length` bytes (at most unitBytes, at most as many stored bytes) that come from
  // decompressing the stored ranges; the ranges are claimed like AddSource's, and refused alike.
  bool AddCompressedUnit(const std::vector<RecoverySourceRange>& stored, uint32_t unitBytes,
                         uint64_t length);
  // The file's length; when the extents give less, the writer stops with `shortfall` once they
  // are written.
  void SetLength(uint64_t length) { length_ = length; }
  void EndWith(int32_t shortfall) { shortfall_ = shortfall; }
  // A carved file of length 0 is written without a report (the caller gives it its row).
  void QuietWhenEmpty() { quietWhenEmpty_ = true; }

  const std::vector<RecoveryExtent>& extents() const { return extents_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const std::vector<RecoveryCompressedUnit>& units() const { return units_; }
  const std::vector<RecoverySourceRange>& unitRanges() const { return unitRanges_; }
  uint64_t length() const { return length_; }
  uint64_t mapped() const { return mapped_; }
  int32_t shortfall() const { return shortfall_; }
  bool quietWhenEmpty() const { return quietWhenEmpty_ && length_ == 0; }

 private:
  bool Claim(uint64_t offset, uint64_t length);

  std::vector<RecoveryExtent> extents_;
  std::vector<uint8_t> bytes_;
  std::vector<RecoveryCompressedUnit> units_;
  std::vector<RecoverySourceRange> unitRanges_;
  std::map<uint64_t, uint64_t> taken_;  // source ranges: start -> end
  uint64_t length_ = 0;
  uint64_t mapped_ = 0;
  int32_t shortfall_ = winerr::kFileCorrupt;
  bool quietWhenEmpty_ = false;
};

// What the writer needs from an engine.
class RecoverySource {
 public:
  virtual ~RecoverySource() = default;
  // Reads are asked in whole units of this many bytes (a power of two).
  virtual uint32_t ReadUnitBytes() const = 0;
  // `length` bytes at the source address `offset` (both whole units); *got = the bytes that
  // arrived from the start. 0, or the error (bytes before it may have arrived).
  virtual int32_t ReadSource(uint64_t offset, uint8_t* buffer, size_t length, size_t* got) = 0;
  // A hint that these bytes are read next.
  virtual void WillReadSource(uint64_t /*offset*/, uint64_t /*length*/) {}
  // Appends up to `length` source bytes at `offset` (any byte address) to the file, copied
  // inside the system; the bytes that arrived, from the start. What it leaves is read by
  // ReadSource and written, which then meets any fault itself. A source whose ReadSource
  // gives other bytes than its descriptor holds copies nothing.
  virtual size_t CopySource(uint64_t /*offset*/, size_t /*length*/, OutputFile* /*file*/) {
    return 0;
  }
  // Describes a found file's data from the engine's own structures. An error: nothing is
  // written for the file.
  virtual int32_t PlanRecovery(const FoundFileRecord& record, RecoveryPlan* plan) = 0;
};

// A source read through a DiskHandle: addresses are bytes of the disk or image, read in whole
// sectors of ReadUnitBytes (the handle's own unit). A request that runs past the disk's end
// gives what is there.
class DiskRecoverySource : public RecoverySource {
 public:
  int32_t ReadSource(uint64_t offset, uint8_t* buffer, size_t length, size_t* got) override;
  void WillReadSource(uint64_t offset, uint64_t length) override;
  size_t CopySource(uint64_t offset, size_t length, OutputFile* file) override;

 protected:
  virtual DiskHandle* RecoveryDisk() = 0;
};

// Receives the data in file order: n bytes, and the bytes done with them. A non-zero answer
// stops the copy and is its result.
using RecoverySink = std::function<int32_t(const uint8_t* data, size_t n, uint64_t done)>;
// Moves up to n source bytes at `offset` to the destination without the sink, the bytes done
// before them being `done`; *moved = how many. A non-zero answer stops as the sink's does; a
// piece moved in part is finished through the sink, and so is the rest of the plan.
using RecoveryCopier =
    std::function<int32_t(uint64_t offset, size_t n, uint64_t done, size_t* moved)>;

// Streams the first min(length, limit) bytes of the plan into the sink. A read error ends it
// after the bytes that did arrive; extents that end early end it with the plan's shortfall; a
// compressed unit that cannot be decompressed ends it with kBadCompressionBuffer.
// With a copier, source pieces go through it first; what it leaves goes through the sink.
int32_t StreamRecoveryPlan(RecoverySource* source, const RecoveryPlan& plan, uint64_t limit,
                           const RecoverySink& sink, const RecoveryCopier& copier = nullptr);

// Recovery for every engine, into what the caller made: a file's data into output->file (closed
// here, then settled by the caller with SettleRecoveryFile), a folder's subtree into
// output->folder, its children listed under output->depth, given safe names made unique in
// their folder and settled by the same rule. Below an OutputRoot no link is followed. Each file is reported once with percent
// 100 and its result (pieces before report less); a folder that cannot be made is reported
// too. A folder goes on past a failing child and returns the last error; a full disk and
// CancelCode stop at once. A folder's children come from the engine's GetFolderItems.
int32_t RecoverFoundItemInto(IFileRecoveryParse* engine, RecoverySource* source,
                             const FoundFileRecord* record, RecoveryOutput* output,
                             RecoverProgressCallback callback, void* context);
