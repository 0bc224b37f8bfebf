#pragma once
// What the deep NTFS engine reads out of one FILE record met anywhere on a source: its header,
// its name, its unnamed $DATA stream (resident value or first extent's runs) and the cluster
// size that the stream's own sizes imply. Works on a fixed-up record of `size` bytes and never
// reads past it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/structures/ntfs_structures.h"

struct NtfsFoundRecord {
  FileRecordHeader header;
  bool hasName = false;
  FileNameInfo name;  // the first name that is not a DOS-only name, else the first one
  bool hasAttributeList = false;
  bool hasData = false;  // an unnamed $DATA stream (its base extent) is in this record
  bool dataResident = false;
  uint32_t residentOffset = 0;  // resident value, from the record's start
  uint32_t residentLength = 0;
  uint64_t dataSize = 0;         // the stream's real size
  uint64_t allocatedSize = 0;    // non-resident only
  uint64_t initializedSize = 0;  // non-resident only
  uint64_t lastVcn = 0;          // non-resident only
  uint16_t dataFlags = 0;        // non-resident only: attribute flags (compression)
  uint8_t compressionUnit = 0;   // non-resident only
  DataRunList runs;              // non-resident: the runs held by this record
  bool runsComplete = false;     // the runs cover the whole stream (no extension records)
  // allocatedSize / clusters when that is a whole power of two from 512 bytes to 2 MiB; else 0.
  uint32_t impliedClusterBytes = 0;
};

// Reads a fixed-up FILE record. false when the header is unusable (fields that would lead a walk
// out of the record). `volumeClusters` bounds the data runs (0: unknown). kWithoutName leaves
// the names unread (hasName false); everything else is as kWhole reads it.
enum class FoundRecordParts { kWhole, kWithoutName };
bool ReadFoundRecord(const uint8_t* record, size_t size, uint64_t volumeClusters,
                     NtfsFoundRecord* out, FoundRecordParts parts = FoundRecordParts::kWhole);

// The record size a FILE record declares for itself (bytes allocated at 0x1C) when it is a
// whole number of 512-byte strides up to kNtfsMaxRecordBytes; else 0.
uint32_t DeclaredRecordBytes(const uint8_t* record, size_t size);

// The cluster size that a non-resident stream's allocated size and run list imply, or 0.
uint32_t ImpliedClusterBytes(uint64_t allocatedSize, const DataRunList& runs);

// The first run's cluster, when the list starts with a run on disk.
bool FirstLcn(const DataRunList& runs, uint64_t* lcn);
