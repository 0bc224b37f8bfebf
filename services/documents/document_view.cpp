/*
 * Chooses a document converter by searching the extension lists in a fixed order, where the first
 * list containing the text wins. The one-argument form of CreateDocumentView fills in the default
 * folders and hands over to the two-argument form, which does the choosing.
 */
#include "services/documents/document_view.h"

#include "platform/data_folder.h"
#include "services/documents/office_converters.h"
#include "services/documents/pdf_archive_converters.h"
#include "services/path_helpers.h"

const char* const kWordExtensions = "*.doc|*.dot|*.docx|*.dotx|*.docm|*.dotm|*.rtf|*.odt";
const char* const kPowerPointExtensions = "*.ppt|*.pptx|*.pptm|*.pps|*.ppsx|*.ppsm|*.odp";
// Holds more than spreadsheets, such as vcf and msg; CExcel looks at the file's leading bytes to
// decide how to read them.
const char* const kExcelExtensions =
    "*.xls|*.xlsx|*.xlsm|*.csv|*.odc|*.vsd|*.vsdm|*.vsdx|*.pub|*.mpp|*.ics|*.vcf|*.msg";
const char* const kPdfExtensions = "*.pdf";
const char* const kArchiveExtensions =
    "*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso";

DocumentViewSettings DocumentViewSettings::Defaults() {
  DocumentViewSettings s;
  s.programFolder = GetProgramFolder();
  s.scanLogFolder = GetScanLogFolder() + "/";
  return s;
}

std::unique_ptr<IDocumentView> CreateDocumentView(std::string_view extension) {
  return CreateDocumentView(extension, DocumentViewSettings::Defaults());
}

std::unique_ptr<IDocumentView> CreateDocumentView(std::string_view extension,
                                                  const DocumentViewSettings& settings) {
  // An empty extension would be found in every list; it belongs to none.
  if (extension.empty()) return nullptr;
  // A plain substring search, so part of an extension matches too: "ps" is found in "*.pps" and
  // gives CPPT. Case matters: "PDF" matches nothing.
  auto in = [extension](const char* list) { return std::string_view(list).find(extension) != std::string_view::npos; };
  if (in(kWordExtensions)) return std::make_unique<CWord>(settings);
  if (in(kPowerPointExtensions)) return std::make_unique<CPPT>(settings);
  if (in(kExcelExtensions)) return std::make_unique<CExcel>(settings);
  if (in(kPdfExtensions)) return std::make_unique<CPDF>(settings);
  if (in(kArchiveExtensions)) return std::make_unique<CZIP>(settings);
  return nullptr;
}
