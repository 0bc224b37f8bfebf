#pragma once
// A FAT image holding files made by real encoders (ImageMagick, ffmpeg, ghostscript), scanned
// once per test program by the quick engine, and what the preview tests build on it.
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_interface.h"
#include "ui/preview/preview_host.h"

class QTextEdit;

constexpr uint16_t kPreviewImageKey = 1001;

class PreviewImage {
 public:
  // Built on first use; null (with the reason in *why) when a tool is missing.
  static PreviewImage* Get(std::string* why);

  IFileRecoveryParse& Engine() { return *engine_; }
  // The root's records in the engine's order.
  const RecordList& Records() const { return records_; }
  // The record of a file by the name it was written with (its first letter aside).
  const FoundFileRecord& Record(const std::string& name) const;
  // The file as it was written into the image.
  std::string SourceFile(const std::string& name) const;
  // The engine lookup, the file list (every record of the root) and no scanned-source check.
  PreviewHost Host(const std::string& programFolder = CORV_BUILT_PROGRAM_DIR);

 private:
  std::string folder_;
  std::unique_ptr<IFileRecoveryParse> engine_;
  RecordList records_;
};

#define REQUIRE_PREVIEW_IMAGE(var)                 \
  std::string var##Why_;                           \
  PreviewImage* var = PreviewImage::Get(&var##Why_); \
  if (!var) GTEST_SKIP() << var##Why_

// The box's whole text, line breaks as "\n".
std::string BoxText(QTextEdit* edit);
// The alignment of the box's first paragraph.
Qt::Alignment FirstParagraphAlignment(QTextEdit* edit);

// Whether the ScanLog folder holds no files (or does not exist).
bool ScanLogIsEmpty();
