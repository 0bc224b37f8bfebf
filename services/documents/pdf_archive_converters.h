#pragma once
// The converters that hand their work to companions of the program folder: "tool" renders the
// first page of a PDF into ScanLog's "tmp.jpg" (PNG data), "Extract" lists an archive.
#include "services/documents/document_view.h"

class CPDF : public IDocumentView {
 public:
  explicit CPDF(DocumentViewSettings settings) : settings_(std::move(settings)) {}
  // 0 when the page picture was made and moved over "tmp.jpg"; 87 when the companion could not
  // start, gave no picture or ran out of time; else the error of the move. out is not touched.
  int32_t Convert(const std::string& path, std::string& out) override;
  // ScanLog + "pdf-000001.png", the companion's name for page 1.
  std::string OutputPicturePath() const;
  std::string PreviewPicturePath() const;  // ScanLog + "tmp.jpg"

 private:
  DocumentViewSettings settings_;
};

class CZIP : public IDocumentView {
 public:
  explicit CZIP(DocumentViewSettings settings) : settings_(std::move(settings)) {}
  // 0 and the listing from its line of 19 hyphens on; 87 when no such line came.
  int32_t Convert(const std::string& path, std::string& out) override;
  static constexpr const char* kListingMarker = "-------------------";
  static constexpr size_t kMaxListingBytes = 1u << 20;

 private:
  DocumentViewSettings settings_;
};
