#pragma once
// What a carved format's file under formats/ describes, and the list the file-type table is
// assembled from (formats/format_list.cpp, in the order of formats/format_list.h).
#include <cstdint>
#include <span>
#include <vector>

#include "engine/carving/file_type_table.h"

// One extension of a format and the id its files take.
struct FormatRow {
  const char* extension;
  FileTypeId typeId;
};

// A first sector (and what follows it on the source) that the format's match rule accepts.
using FormatSampleFn = std::vector<uint8_t> (*)();

// One carvable format: its rows in table order, its match and length rules, the signature the
// dispatch is built from, its sample and the sample's length.
struct CarveFormat {
  std::span<const FormatRow> rows;
  FileTypeMatchFn match;
  FileTypeLengthFn length;
  FileTypeSignature signature;
  FormatSampleFn sample;
  // The byte length of the file the sample is, carved from the start of a source of
  // kSampleSourceBytes that holds only the sample and zeros after it: what its own structure
  // says, else the source's end (0 for a format that is never carved).
  uint64_t sampleLength;
};

inline constexpr uint64_t kSampleSourceBytes = 64 * 1024;

// The registered formats in table order.
std::span<const CarveFormat* const> RegisteredCarveFormats();
