#pragma once
// One row per file system the program reads, and every layer that knows file systems reads it:
// how a partition of it is recognised, its quick engine and the kind of the records that engine
// writes, its part of the deep scan's sweep, and the structures its quick list is read from
// (which a resumed deep scan relies on). A new file system is a new row.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/core/engine_interface.h"
#include "engine/core/file_system_recognition.h"
#include "engine/deep/deep_scan_parts.h"

struct FileSystemRow {
  RecognizedFileSystem kind = RecognizedFileSystem::kUnknown;
  // Whether the first kRecognitionBytes of a partition are of this file system.
  bool (*recognises)(const uint8_t* head) = nullptr;
  std::unique_ptr<IFileRecoveryParse> (*makeQuickEngine)() = nullptr;
  uint32_t quickRecordKind = kNoEngineKind;  // kNoEngineKind: its quick engine lists nothing
  // Its deep engine, a part of the sweep (make null: none): the kind of its records and its
  // turn in the sweep (DeepScanPartRow).
  uint32_t deepRecordKind = kNoEngineKind;
  int32_t deepSweepTurn = 0;
  std::unique_ptr<CDeepScanPart> (*makeDeepPart)() = nullptr;
  // Where, from the partition's start, the tables lie that the quick engine lists the volume
  // from, given the first bytes of the partition; false (or null) when there are none.
  bool (*listStructures)(const uint8_t* head, size_t length, ByteRange* range) = nullptr;
};

// In the order they are tried: the first row that recognises a partition names its file
// system (no partition is recognised by two of them: NTFS wants no FAT count, FAT one).
std::span<const FileSystemRow> FileSystems();

// The row of the file system in the first `length` bytes read at a partition's start; null
// when none recognises it or the bytes are fewer than kRecognitionBytes.
const FileSystemRow* RecognizedFileSystemRow(const uint8_t* head, size_t length);
RecognizedFileSystem RecognizeFileSystem(const uint8_t* head, size_t length);
