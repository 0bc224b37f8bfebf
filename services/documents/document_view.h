#pragma once
// Document text for the preview: one converter per kind of document behind IDocumentView,
// chosen by the found file's extension. Text is UTF-8.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class IDocumentView {
 public:
  // Reads the file at path (a copy in ScanLog); 0 on success, else an error code (87 when the
  // document cannot be read or its companion produced nothing). The Word converter replaces
  // out; the others append to it.
  virtual int32_t Convert(const std::string& path, std::string& out) = 0;
  virtual ~IDocumentView() = default;
};

// Every converter, native or companion, gives up after this long.
constexpr int kConverterTimeLimitSeconds = 10;

// Where the converters find their companions and put their pictures.
struct DocumentViewSettings {
  std::string programFolder;  // with a trailing "/"; empty: no companion is started
  std::string scanLogFolder;  // with a trailing "/"
  int timeLimitSeconds = kConverterTimeLimitSeconds;
  // The program folder and the user's ScanLog folder.
  static DocumentViewSettings Defaults();
};

// The extension lists, in the order they are tried.
extern const char* const kWordExtensions;
extern const char* const kPowerPointExtensions;
extern const char* const kExcelExtensions;
extern const char* const kPdfExtensions;
extern const char* const kArchiveExtensions;

// The converter for a lower-case extension without its dot (found in a list by substring, as
// the lists are tried in order), or null when no list holds it.
std::unique_ptr<IDocumentView> CreateDocumentView(std::string_view extension);
std::unique_ptr<IDocumentView> CreateDocumentView(std::string_view extension,
                                                  const DocumentViewSettings& settings);
