#pragma once
// One preview of a found file: what the extraction dialog fills (the record, the extracted
// file or the first bytes, the kind flags, the document converter) and the windows then show.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/found_file_record.h"
#include "ui/preview/preview_services.h"

// The engines copy at most this many first bytes of a file that is not extracted into a file.
constexpr uint32_t kPreviewRawCapacity = 0x1400000;  // 20 MiB
// The most bytes a dump of raw bytes shows: the first 64 lines of 1024 bytes.
constexpr uint32_t kPreviewDumpBytes = 64 * 1024;
// The head of a file whose conversion failed, shown as a dump.
constexpr uint32_t kPreviewFileHeadBytes = 8192;
// The most of a document's text that the preview box takes.
constexpr size_t kPreviewTextBytes = 1u << 20;

struct PreviewData {
  PreviewData();
  // Deletes the extracted file unless it is a media file left for the player; only a file in
  // ScanLog is ever deleted.
  ~PreviewData();
  PreviewData(const PreviewData&) = delete;
  PreviewData& operator=(const PreviewData&) = delete;

  FoundFileRecord currentRecord{};
  std::string tempPath;  // the extracted file; empty when the first bytes went into rawBuffer
  // Zeroed at construction: pages the kernel maps zeroed and only the engine's writes touch
  // (most previews go into a file and never use it).
  struct RawBufferRelease {
    void operator()(uint8_t* buffer) const;
  };
  std::unique_ptr<uint8_t, RawBufferRelease> rawBuffer;
  uint32_t rawCapacity = kPreviewRawCapacity;
  uint32_t rawLength = 0;
  bool isMedia = false;     // audio or video
  bool isAudio = false;
  bool isDocument = false;  // one of the documents a preview converts
  bool isPdf = false;
  std::unique_ptr<IDocumentView> documentView;
  // The converter's work, done by the extraction's worker (so a slow companion never holds the
  // window): its result (0: converted) and the document's text. A PDF's page waits in ScanLog's
  // "tmp.jpg". No value: not converted yet.
  std::optional<int32_t> conversion;
  std::string documentText;
};

// The printable dump of raw bytes as a preview shows it: at most kPreviewDumpBytes of them.
std::string PreviewDumpText(const uint8_t* bytes, uint32_t count);

// Deletes a file (or a link itself) only when its path names an entry directly in the ScanLog
// folder; true when it was deleted. A folder, or anything reached by another path, is left alone.
bool DeleteScanLogFile(const std::string& path);
