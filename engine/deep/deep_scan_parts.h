#pragma once
// What the deep scan is made of, given by the layer that builds engines from its table of file
// systems (so that the deep scan does not reach up to it): how to open the quick engine of the
// source's file system, the record kinds of the quick engines, a row per part of the sweep, and
// where the structures lie that the quick list relies on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_interface.h"
#include "engine/core/file_system_recognition.h"
#include "engine/store/deep_scan_part.h"

constexpr uint32_t kNoEngineKind = UINT32_MAX;

struct DeepScanPartRow {
  // The file system whose structures the part rebuilds (it places the first data sectors of
  // that file system's quick records too); kUnknown: the part finds files by their content, and
  // a file of it that a file system's file repeats is left out of the lists.
  RecognizedFileSystem fileSystem = RecognizedFileSystem::kUnknown;
  uint32_t partKind = kNoEngineKind;  // the part's records
  // The sweep offers a sector to the parts by turn, the lowest first: the narrowest test
  // first, and last the part that takes any sector.
  int32_t sweepTurn = 0;
  std::unique_ptr<CDeepScanPart> (*make)() = nullptr;
};

// The quick engine of the source's file system, opened on the source (whose device the deep
// scan has open); null when there is none (unknown or damaged file system).
using QuickEngineOpener =
    std::function<std::unique_ptr<IFileRecoveryParse>(const SharedSource& source)>;

// The records a quick engine writes, of its file system.
struct QuickRecordKind {
  RecognizedFileSystem fileSystem = RecognizedFileSystem::kUnknown;
  uint32_t kind = kNoEngineKind;
};

// Bytes of a partition, from its start.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Where the tables lie that the quick engine of the partition's file system lists it from,
// given the partition's first bytes; false when there are none (no quick engine, or an
// unknown file system).
using ListStructuresFinder =
    std::function<bool(const uint8_t* head, size_t length, ByteRange* range)>;

struct DeepScanParts {
  QuickEngineOpener openQuickEngine;
  ListStructuresFinder listStructures;
  std::vector<QuickRecordKind> quickKinds;
  // In the order their records are listed: records of equal names keep it.
  std::vector<DeepScanPartRow> parts;
};
