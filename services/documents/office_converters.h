#pragma once
// The office converters, without an office suite: zipped documents (OOXML, ODF) are read with
// libzip and pugixml under caps; the binary Office formats go to catdoc, catppt and xls2csv,
// run as companions with the converters' limits.
#include "services/documents/document_view.h"

// Word-processor documents: the first 2048 characters of the text.
class CWord : public IDocumentView {
 public:
  explicit CWord(DocumentViewSettings settings) : settings_(std::move(settings)) {}
  int32_t Convert(const std::string& path, std::string& out) override;
  static constexpr size_t kMaxChars = 2048;

 private:
  DocumentViewSettings settings_;
};

// Presentations: the text of every text frame of the first 20 slides, each followed by "\n".
class CPPT : public IDocumentView {
 public:
  explicit CPPT(DocumentViewSettings settings) : settings_(std::move(settings)) {}
  int32_t Convert(const std::string& path, std::string& out) override;
  static constexpr int kMaxSlides = 20;
  static constexpr int kMaxShapesPerSlide = 1000;

 private:
  DocumentViewSettings settings_;
};

// Spreadsheets: the texts of the first 10 rows and 10 columns (counted from the used range,
// read from A1), joined with nothing between them.
class CExcel : public IDocumentView {
 public:
  explicit CExcel(DocumentViewSettings settings) : settings_(std::move(settings)) {}
  int32_t Convert(const std::string& path, std::string& out) override;
  static constexpr int kMaxRows = 10;
  static constexpr int kMaxColumns = 10;

 private:
  DocumentViewSettings settings_;
};
