// The office converters' XML walks on arbitrary XML: the input becomes the main part of a Word
// document, the first sheet of a workbook, its shared strings, and a slide of a presentation.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "services/documents/office_converters.h"
#include "tests/services/documents/zip_writer.h"

namespace {

// Opens the Relationships element and leaves it open, so whoever uses it must append the entries
// and the closing tag.
const char* const kRels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";

// The target is relative to the folder of the part that owns the relationships:
// "slides/slide1.xml" listed for ppt/presentation.xml means ppt/slides/slide1.xml.
std::string Rel(const char* id, const char* type, const char* target) {
  return std::string("<Relationship Id=\"") + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
         type + "\" Target=\"" + target + "\"/>";
}

std::string PackageRels(const char* main) { return kRels + Rel("rId1", "officeDocument", main) + "</Relationships>"; }

// Made once per process, so the archives of one input overwrite those of the input before. mkdtemp
// writes the final name into its argument, which is why the pattern is a local array and not a
// literal.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/corv-office-fuzz-XXXXXX";
    return std::string(mkdtemp(pattern)) + "/";
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built with an explicit size, so zero bytes inside the input stay part of the XML.
  const std::string xml(reinterpret_cast<const char*>(data), size);
  const std::string& dir = Folder();
  DocumentViewSettings settings;
  settings.scanLogFolder = dir;
  std::string out;

  WriteZip(dir + "a.docx", {{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", PackageRels("word/document.xml")},
                            {"word/document.xml", xml}});
  CWord(settings).Convert(dir + "a.docx", out);

  // One archive goes through both the Word and the presentation converter, as content.xml is the
  // main part of either kind of OpenDocument file.
  WriteZip(dir + "a.odt", {{"content.xml", xml}});
  CWord(settings).Convert(dir + "a.odt", out);
  CPPT(settings).Convert(dir + "a.odt", out);

  const std::string workbook =
      R"(<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
  // The rId1 of the sheet entry must match the relationship below for the input to be reached as a
  // sheet. The same bytes also serve as shared strings.
  WriteZip(dir + "a.xlsx", {{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", PackageRels("xl/workbook.xml")},
                            {"xl/workbook.xml", workbook},
                            {"xl/_rels/workbook.xml.rels", kRels + Rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                                               Rel("rId2", "sharedStrings", "sharedStrings.xml") + "</Relationships>"},
                            {"xl/worksheets/sheet1.xml", xml}, {"xl/sharedStrings.xml", xml}});
  out.clear();
  CExcel(settings).Convert(dir + "a.xlsx", out);

  const std::string presentation = R"(<p:presentation xmlns:r="r"><p:sldIdLst><p:sldId id="256" r:id="rId1"/></p:sldIdLst></p:presentation>)";
  WriteZip(dir + "a.pptx", {{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", PackageRels("ppt/presentation.xml")},
                            {"ppt/presentation.xml", presentation},
                            {"ppt/_rels/presentation.xml.rels", kRels + Rel("rId1", "slide", "slides/slide1.xml") + "</Relationships>"},
                            {"ppt/slides/slide1.xml", xml}});
  out.clear();
  CPPT(settings).Convert(dir + "a.pptx", out);
  return 0;
}
