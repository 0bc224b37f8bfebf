// Routing by extension, and one preview of each kind through CreateDocumentView.
#include "services/documents/document_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <typeinfo>

#include "services/documents/office_converters.h"
#include "services/documents/pdf_archive_converters.h"
#include "services_docs_support.h"

namespace {

// Names the dynamic type of a view with a literal, so that EXPECT_STREQ prints a readable word on
// a mismatch. A null view, which stands for an extension without a converter, gives "none"; a view
// of another class gives "other".
const char* Kind(const IDocumentView* view) {
  if (view == nullptr) return "none";
  if (dynamic_cast<const CWord*>(view)) return "word";
  if (dynamic_cast<const CPPT*>(view)) return "ppt";
  if (dynamic_cast<const CExcel*>(view)) return "excel";
  if (dynamic_cast<const CPDF*>(view)) return "pdf";
  if (dynamic_cast<const CZIP*>(view)) return "zip";
  return "other";
}

// Splits a list at '|' and drops the first two characters of each item, so "*.doc|*.rtf" would
// give "doc" and "rtf". An item shorter than two characters makes substr throw; a closing '|' adds
// no empty item.
std::vector<std::string> Entries(const char* list) {
  std::vector<std::string> out;
  std::stringstream s(list);
  for (std::string item; std::getline(s, item, '|');) out.push_back(item.substr(2));
  return out;
}

}  // namespace

TEST(CreateDocumentView, RoutesByExtension) {
  struct Case {
    const char* extension;
    const char* kind;
  };
  for (const Case& c : {Case{"docx", "word"}, Case{"rtf", "word"}, Case{"odp", "ppt"}, Case{"pps", "ppt"},
                        Case{"msg", "excel"}, Case{"pub", "excel"}, Case{"csv", "excel"}, Case{"pdf", "pdf"},
                        Case{"gz", "zip"}, Case{"gzip", "zip"}, Case{"iso", "zip"}, Case{"txt", "none"},
                        Case{"", "none"}, Case{"ocx", "word"} /* a fragment of docx */}) {
    // The view lives only within this statement, which is enough because Kind returns string
    // literals and no pointer into the view.
    EXPECT_STREQ(Kind(CreateDocumentView(c.extension).get()), c.kind) << c.extension;
  }
}

TEST(CreateDocumentView, EveryListedExtensionReachesItsOwnList) {
  const std::pair<const char*, const char*> lists[] = {{kWordExtensions, "word"}, {kPowerPointExtensions, "ppt"},
                                                       {kExcelExtensions, "excel"}, {kPdfExtensions, "pdf"},
                                                       {kArchiveExtensions, "zip"}};
  size_t total = 0;
  for (const auto& [list, kind] : lists) {
    for (const std::string& extension : Entries(list)) {
      EXPECT_STREQ(Kind(CreateDocumentView(extension).get()), kind) << extension;
      ++total;
    }
  }
  // The loop alone would also pass for a list that yields no entries. The sum, 43, catches a lost
  // or added entry; a deliberate change to a list needs its term changed here.
  EXPECT_EQ(total, 8u + 7 + 13 + 1 + 14);
}

TEST(CreateDocumentView, OnePreviewOfEachKindLeavesNoTemporaryFiles) {
  TempFolder dir;
  DocumentViewSettings settings;
  settings.programFolder = BuiltProgramFolder();
  settings.scanLogFolder = dir / "ScanLog/";
  std::filesystem::create_directories(settings.scanLogFolder);
  WriteFile(dir / "a.csv", "a,b\nc,d\n");
  ASSERT_TRUE(RunTool({"convert", "-size", "64x64", "xc:red", dir / "red.png"}));
  WriteFile(dir / "a.ps", "%!PS\n/Helvetica findfont 20 scalefont setfont 72 72 moveto (One) show showpage\n");
  ASSERT_TRUE(RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", dir / "a.pdf", dir / "a.ps"}));
  // With -j the entry is stored as "red.png" without its folder, the name looked for in the
  // listing below.
  ASSERT_TRUE(RunTool({"zip", "-q", "-j", dir / "a.zip", dir / "red.png"}));
  std::string out;
  EXPECT_EQ(CreateDocumentView("csv", settings)->Convert(dir / "a.csv", out), 0);
  // Cells are joined without separators, row after row: a, b, then c, d.
  EXPECT_EQ(out, "abcd");
  EXPECT_EQ(CreateDocumentView("pdf", settings)->Convert(dir / "a.pdf", out), 0);
  EXPECT_EQ(CreateDocumentView("zip", settings)->Convert(dir / "a.zip", out), 0);
  EXPECT_NE(out.find("red.png"), std::string::npos);
  // The picture is the preview's; nothing else is left in ScanLog, and no companion runs on.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(settings.scanLogFolder)) left.push_back(e.path().filename());
  // Comparing whole vectors checks the number of files and the name together.
  EXPECT_EQ(left, std::vector<std::string>{"tmp.jpg"});
}
