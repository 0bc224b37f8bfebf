// The office converters on documents made in the test: OOXML and ODF packages zipped from XML,
// binary Word, Excel and PowerPoint files, damaged ones, a zip bomb and a huge sheet.
#include "services/documents/office_converters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "services/documents/document_view.h"
#include "services_docs_support.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The %s is a plain marker that PackageRels replaces; the text is never a printf format.
const char* const kPackageRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="%s"/></Relationships>)";

// Names the package's main part, for example "word/document.xml", which a reader finds by
// following this relationship. The marker must be present: without it find gives npos and replace
// throws.
std::string PackageRels(const std::string& main) {
  std::string rels = kPackageRels;
  rels.replace(rels.find("%s"), 2, main);
  return rels;
}

// The text goes in unescaped, so a caller passing '&' or '<' has to write it as XML already.
std::string Paragraph(const std::string& text) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>"; }

// Takes any markup that may stand in a document body, not just paragraphs: tests also pass tables
// and an XML comment.
std::string WordXml(const std::string& paragraphs) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         paragraphs + "</w:body></w:document>";
}

// The content types part is an empty stub, so a conversion that succeeds has not needed its
// entries.
Entries Docx(const std::string& documentXml) {
  return {{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", PackageRels("word/document.xml")},
          {"word/document.xml", documentXml}};
}

// Columns count from 1 in base 26 without a zero digit, hence the c - 1 in both places. Column 50:
// 49 % 26 = 23 gives 'X', 49 / 26 = 1 gives 'A', so "AX". Column 26 gives "Z" and ends there,
// since 25 / 26 is 0.
std::string CellRef(int row, int column) {
  std::string letters;
  for (int c = column; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), char('A' + (c - 1) % 26));
  return letters + std::to_string(row);
}

// A workbook whose first sheet holds "r<row>c<col>" in the given rows and columns, every text an
// inline string except those of the first row, which are shared.
Entries Xlsx(int firstRow, int firstColumn, int rows, int columns, const std::string& dimension) {
  std::string data, shared;
  int sharedCount = 0;
  for (int r = firstRow; r < firstRow + rows; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = firstColumn; c < firstColumn + columns; ++c) {
      const std::string text = "r" + std::to_string(r) + "c" + std::to_string(c);
      if (r == firstRow) {
        // The cell holds only a zero-based index into the shared strings. Index and string must be
        // added in the same step, or later cells would point at the wrong text.
        data += "<c r=\"" + CellRef(r, c) + "\" t=\"s\"><v>" + std::to_string(sharedCount++) + "</v></c>";
        shared += "<si><t>" + text + "</t></si>";
      } else {
        data += "<c r=\"" + CellRef(r, c) + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
      }
    }
    data += "</row>";
  }
  const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  // The dimension is written as the caller gave it and is not checked against the rows made above,
  // so the two must be kept in step by hand.
  return {{"[Content_Types].xml", "<Types/>"},
          {"_rels/.rels", PackageRels("xl/workbook.xml")},
          {"xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
          {"xl/_rels/workbook.xml.rels",
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
           R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
          {"xl/sharedStrings.xml", "<sst " + ns + ">" + shared + "</sst>"},
          {"xl/worksheets/sheet1.xml", "<worksheet " + ns + "><dimension ref=\"" + dimension + "\"/><sheetData>" + data + "</sheetData></worksheet>"}};
}

// Texts follow each other row by row without separators, as the converter joins cells: 2 by 2
// gives "r1c1r1c2r2c1r2c2". Counting starts at A1 whatever the sheet's own first cell is.
std::string ExpectedCorner(int rows, int columns) {
  std::string text;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) text += "r" + std::to_string(r) + "c" + std::to_string(c);
  }
  return text;
}

// A presentation of `slides` slides; slide n has a title frame "Slide n" and a body frame of two
// paragraphs, except every fifth slide, which holds only a picture.
Entries Pptx(int slides) {
  const std::string p = R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  std::string ids, rels;
  Entries e{{"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", PackageRels("ppt/presentation.xml")}};
  // Listed in reverse file order, so the order must come from the presentation, not the names.
  for (int n = slides; n >= 1; --n) {
    ids += "<p:sldId id=\"" + std::to_string(255 + n) + "\" r:id=\"rId" + std::to_string(n) + "\"/>";
    // Slide n lies in file slides + 1 - n: of 25 slides, rId1 leads to slide25.xml. The same sum
    // names the part further down, and the two must agree or the relationship leads nowhere.
    rels += "<Relationship Id=\"rId" + std::to_string(n) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" Target=\"slides/slide" +
            std::to_string(slides + 1 - n) + ".xml\"/>";
    std::string shapes = "<p:nvGrpSpPr/><p:grpSpPr/>";
    if (n % 5 == 0) {
      shapes += "<p:pic><p:nvPicPr/></p:pic>";
    } else {
      shapes += "<p:sp><p:txBody><a:bodyPr/><a:p><a:r><a:t>Slide " + std::to_string(n) + "</a:t></a:r></a:p></p:txBody></p:sp>";
      shapes += "<p:sp><p:txBody><a:p><a:r><a:t>one</a:t></a:r></a:p><a:p><a:r><a:t>two</a:t></a:r></a:p></p:txBody></p:sp>";
    }
    e.push_back({"ppt/slides/slide" + std::to_string(slides + 1 - n) + ".xml",
                 "<p:sld " + p + "><p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>"});
  }
  std::string ordered;  // sldIdLst in slide order 1..n
  for (int n = 1; n <= slides; ++n) {
    // Ids begin at 256 for slide 1, the lowest the format allows. The r:id is what ties an entry
    // to its relationship.
    ordered += "<p:sldId id=\"" + std::to_string(255 + n) + "\" r:id=\"rId" + std::to_string(n) + "\"/>";
  }
  e.push_back({"ppt/presentation.xml", "<p:presentation " + p + "><p:sldIdLst>" + ordered + "</p:sldIdLst></p:presentation>"});
  e.push_back({"ppt/_rels/presentation.xml.rels",
               R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + rels + "</Relationships>"});
  return e;
}

// Picture slides add no text but still count as slides: 20 slides give the text of 16, as 5, 10,
// 15 and 20 are skipped.
std::string ExpectedSlides(int slides) {
  std::string text;
  for (int n = 1; n <= slides; ++n) {
    if (n % 5 != 0) text += "Slide " + std::to_string(n) + "\none\ntwo\n";
  }
  return text;
}

// Holds only the opening tags. Whoever appends content must close office:body and
// office:document-content too.
const char* const kOdfContent =
    R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"><office:body>)";

// GoogleTest builds a new fixture for each test, so every test has its own folder. The converters'
// working folder is that same folder, next to the test's documents.
class OfficeConverters : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.programFolder = BuiltProgramFolder();
    settings.scanLogFolder = dir.path() + "/";
  }
  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. The path
  // therefore comes back even when the script failed, and the conversion that follows fails as
  // well.
  std::string MakeBinary(const std::string& kind, const std::string& name, std::vector<std::string> texts = {}) {
    std::vector<std::string> argv{std::string("/usr/bin/python3"), std::string(CORV_SOURCE_DIR) + "/tests/services/documents/make_office_binaries.py",
                                  kind, dir / name};
    argv.insert(argv.end(), texts.begin(), texts.end());
    EXPECT_TRUE(RunTool(argv));
    return dir / name;
  }
  // Makes a new view for each call, so no state passes from one conversion to the next. The output
  // string is handed on as it is; a test that needs it empty clears it first.
  template <typename View>
  int32_t Convert(const std::string& path, std::string& out) {
    View view(settings);
    return view.Convert(path, out);
  }
  TempFolder dir;
  DocumentViewSettings settings;
};

}  // namespace

TEST_F(OfficeConverters, WordTextUpToItsLimit) {
  const std::string shortText(100, 'a');
  WriteZip(dir / "short.docx", Docx(WordXml(Paragraph(shortText.substr(0, 50)) + Paragraph(shortText.substr(50)))));
  // Starts with other text to show that a conversion replaces what the string held instead of
  // appending.
  std::string out = "old text";
  EXPECT_EQ(Convert<CWord>(dir / "short.docx", out), 0);
  EXPECT_EQ(out, std::string(50, 'a') + "\n" + std::string(50, 'a') + "\n");

  std::string paragraphs;
  // The closing letter takes two bytes, so a paragraph has 100 characters in 101 bytes. That makes
  // a limit counted in bytes differ from one counted in characters.
  for (int i = 0; i < 100; ++i) paragraphs += Paragraph(std::string(99, char('a' + i % 26)) + "\xC3\xA9");  // 100 characters
  WriteZip(dir / "long.docx", Docx(WordXml(paragraphs)));
  EXPECT_EQ(Convert<CWord>(dir / "long.docx", out), 0);
  size_t chars = 0;
  // Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx: of C3 A9
  // only C3 counts.
  for (unsigned char c : out) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, CWord::kMaxChars);
  EXPECT_EQ(out.substr(0, 99), std::string(99, 'a'));

  // Tabs, breaks and tables.
  WriteZip(dir / "table.docx", Docx(WordXml("<w:p><w:r><w:t>x</w:t><w:tab/><w:t>y</w:t><w:br/><w:t>z</w:t></w:r></w:p>"
                                           "<w:tbl><w:tr><w:tc>" + Paragraph("cell") + "</w:tc></w:tr></w:tbl>")));
  EXPECT_EQ(Convert<CWord>(dir / "table.docx", out), 0);
  // The tab and the break become "\t" and "\n", and each paragraph's end adds a "\n", also inside
  // a table cell.
  EXPECT_EQ(out, "x\ty\nz\ncell\n");
}

TEST_F(OfficeConverters, OpenDocumentTextAndPresentation) {
  WriteZip(dir / "a.odt", {{"mimetype", "application/vnd.oasis.opendocument.text"},
                           {"content.xml", std::string(kOdfContent) +
                                               "<office:text><text:h>Title</text:h><text:p>a<text:s text:c=\"100000\"/>b"
                                               "<text:span>c</text:span><text:tab/>d</text:p></office:text></office:body></office:document-content>"}});
  std::string out;
  EXPECT_EQ(Convert<CWord>(dir / "a.odt", out), 0);
  // The span's "c" joins the "b" before it without a break, while the heading and the paragraph
  // each end in a newline.
  EXPECT_EQ(out, "Title\na          bc\td\n");  // a run of spaces is capped

  WriteZip(dir / "a.odp", {{"mimetype", "application/vnd.oasis.opendocument.presentation"},
                           {"content.xml", std::string(kOdfContent) +
                                               "<office:presentation><draw:page><draw:frame><draw:text-box><text:p>one</text:p>"
                                               "<text:p>two</text:p></draw:text-box></draw:frame><draw:frame><draw:image/></draw:frame>"
                                               "<draw:custom-shape><text:p>shape</text:p></draw:custom-shape></draw:page>"
                                               "</office:presentation></office:body></office:document-content>"}});
  out.clear();
  EXPECT_EQ(Convert<CPPT>(dir / "a.odp", out), 0);
  // The frame that holds only an image adds nothing, not even an empty line; text in a custom
  // shape counts like text in a frame.
  EXPECT_EQ(out, "one\ntwo\nshape\n");
}

TEST_F(OfficeConverters, SheetCornerOfTenByTen) {
  struct Case {
    const char* name;
    int firstRow, firstColumn, rows, columns;
    const char* dimension;
    std::string expected;
  };
  // In the last case the range B1:C1 is one row by two columns, so the window is A1:B1. A1 is
  // empty and adds nothing, B1 gives "r1c2", and C1 falls outside.
  const Case cases[] = {
      {"3 rows of 50 columns give 3 rows of 10", 1, 1, 3, 50, "A1:AX3", ExpectedCorner(3, 10)},
      {"20 rows of 4 columns give 10 rows of 4", 1, 1, 20, 4, "A1:D20", ExpectedCorner(10, 4)},
      // The used range's size, read from A1: its cells C5..D6 lie outside A1:B2.
      {"a range from C5 reads from A1", 5, 3, 2, 2, "C5:D6", ""},
      {"a range from B1 reads A1:B1", 1, 2, 1, 2, "B1:C1", "r1c2"},
  };
  for (const Case& c : cases) {
    WriteZip(dir / "s.xlsx", Xlsx(c.firstRow, c.firstColumn, c.rows, c.columns, c.dimension));
    std::string out;
    EXPECT_EQ(Convert<CExcel>(dir / "s.xlsx", out), 0) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST_F(OfficeConverters, PresentationTextOfTwentySlides) {
  // More slides than are shown: 21 to 24 hold text and would appear if the limit of 20 failed. As
  // the files are numbered backwards, reading them by name would fail here too.
  WriteZip(dir / "p.pptx", Pptx(25));
  std::string out;
  EXPECT_EQ(Convert<CPPT>(dir / "p.pptx", out), 0);
  EXPECT_EQ(out, ExpectedSlides(20));
}

TEST_F(OfficeConverters, BinaryOfficeFilesThroughTheirCompanions) {
  std::string out;
  EXPECT_EQ(Convert<CWord>(MakeBinary("doc", "a.doc", {"Hello from a binary document"}), out), 0);
  // The compared prefix is exactly the 28 characters of the text, leaving open what the converter
  // puts after it.
  EXPECT_EQ(out.substr(0, 28), "Hello from a binary document");

  out.clear();
  EXPECT_EQ(Convert<CPPT>(MakeBinary("ppt", "a.ppt", {"First slide", "Second text"}), out), 0);
  EXPECT_NE(out.find("First slide"), std::string::npos);
  EXPECT_NE(out.find("Second text"), std::string::npos);

  out.clear();
  EXPECT_EQ(Convert<CExcel>(MakeBinary("xls", "a.xls"), out), 0);
  // No texts are passed to the script for this kind, so the sheet's content is its own and must
  // keep the r<row>c<column> pattern expected here.
  EXPECT_EQ(out, ExpectedCorner(3, 10));

  WriteFile(dir / "a.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Rich text body\\par}");
  EXPECT_EQ(Convert<CWord>(dir / "a.rtf", out), 0);
  EXPECT_NE(out.find("Rich text body"), std::string::npos);

  // Covers a comma inside quotes, which must not split the cell, and both line endings, CRLF and
  // LF.
  WriteFile(dir / "a.csv", "name,\"a, quoted\"\r\nx,y\n");
  out.clear();
  EXPECT_EQ(Convert<CExcel>(dir / "a.csv", out), 0);
  EXPECT_EQ(out, "namea, quotedxy");
}

TEST_F(OfficeConverters, DamagedDocumentsFail) {
  WriteZip(dir / "good.docx", Docx(WordXml(Paragraph("text"))));
  const std::string whole = ReadWholeFile(dir / "good.docx");
  // A zip keeps its central directory at the end, so the first half alone has lost the index of
  // its entries.
  WriteFile(dir / "cut.docx", whole.substr(0, whole.size() / 2));
  WriteZip(dir / "nomain.docx", {{"other.xml", "<a/>"}});
  WriteZip(dir / "notxml.xlsx", Xlsx(1, 1, 1, 1, "A1"));
  // The length is given because the text begins with a NUL, at which a string made from the bare
  // literal would end. Three control bytes and "garbage" make 10.
  WriteZip(dir / "notxml.pptx", {{"ppt/presentation.xml", std::string("\0\1\2garbage", 10)}});
  std::string damagedOle = ReadWholeFile(MakeBinary("doc", "ok.doc", {"x"}));
  // The first 512 bytes, the header, stay whole, so the file still begins like a compound document
  // and only fails further in. The replacement is as long as what it replaces, so the size stays
  // too.
  damagedOle.replace(512, 2048, 2048, '\xFF');  // the allocation table and directory
  WriteFile(dir / "bad.doc", damagedOle);
  WriteFile(dir / "bad.xls", damagedOle);
  for (const char* name : {"cut.docx", "nomain.docx", "bad.doc", "missing.docx"}) {
    std::string out;
    EXPECT_EQ(Convert<CWord>(dir / name, out), 87) << name;
    EXPECT_EQ(out, "") << name;
  }
  // One string serves all three failures, so the final check shows that none of them wrote to it.
  std::string out;
  EXPECT_EQ(Convert<CExcel>(dir / "bad.xls", out), 87);
  EXPECT_EQ(Convert<CExcel>(dir / "missing.xlsx", out), 87);
  EXPECT_EQ(Convert<CPPT>(dir / "notxml.pptx", out), 87);
  EXPECT_EQ(out, "");
}

TEST_F(OfficeConverters, ZipBombAndHugeSheetGiveBoundedPreviews) {
  // 64 MiB of paragraphs deflate to well under 1 MiB; only the capped prefix is read.
  std::string paragraphs;
  const std::string one = Paragraph("bomb");
  paragraphs.reserve(64u << 20);
  while (paragraphs.size() < (64u << 20)) paragraphs += one;
  WriteZip(dir / "bomb.docx", Docx(WordXml(paragraphs)));
  // Asks for the 64 MiB to be given back before the conversion runs; clear alone would keep the
  // capacity.
  paragraphs.clear();
  paragraphs.shrink_to_fit();
  // Makes sure the file really is a bomb: at least 16 times smaller than the 64 MiB of paragraphs
  // in it.
  EXPECT_LT(std::filesystem::file_size(dir / "bomb.docx"), 4u << 20);

  // The caps bound the work; how long it takes is the benchmarks' business, not a test's.
  std::string out;
  EXPECT_EQ(Convert<CWord>(dir / "bomb.docx", out), 0);
  EXPECT_EQ(out.substr(0, 10), "bomb\nbomb\n");
  // The text is plain ASCII, one byte to a character, so the size in bytes can be held against a
  // limit in characters.
  EXPECT_LE(out.size(), CWord::kMaxChars);

  WriteZip(dir / "huge.xlsx", Xlsx(1, 1, 200000, 3, "A1:C200000"));
  out.clear();
  EXPECT_EQ(Convert<CExcel>(dir / "huge.xlsx", out), 0);
  // Three columns are fewer than ten, so only the rows are cut: 10 of 200000.
  EXPECT_EQ(out, ExpectedCorner(10, 3));
}

// A part is read up to its cap (16 MiB, a sheet 4 MiB): text that only comes after the cap is not
// shown, the same text after a short pad is.
TEST_F(OfficeConverters, TextPastAPartsCapIsNotRead) {
  struct Case {
    const char* what;
    size_t pad;
    bool shown;
  } cases[] = {{"short pad", 1000, true}, {"past the cap", (16u << 20) + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pad is an XML comment, which yields no text but takes up bytes ahead of the paragraph.
    // With 16777217 of them, "late" starts beyond the 16 MiB cap.
    WriteZip(dir / "late.docx", Docx(WordXml("<!--" + std::string(c.pad, 'x') + "-->" + Paragraph("late"))));
    std::string out;
    // The result is not checked, since a part cut off inside the comment is incomplete XML; only
    // what is shown matters here.
    Convert<CWord>(dir / "late.docx", out);
    EXPECT_EQ(out.find("late") != std::string::npos, c.shown) << out.substr(0, 100);
  }
  struct SheetCase {
    const char* what;
    size_t pad;
    bool shown;
  } sheetCases[] = {{"short pad", 1000, true}, {"past the sheet cap", (4u << 20) + 1, false}};
  for (const SheetCase& c : sheetCases) {
    SCOPED_TRACE(c.what);
    Entries xlsx = Xlsx(1, 1, 2, 2, "A1:B2");
    // The pad goes in front of the dimension, so that both the range and the cells lie behind it,
    // past 4 MiB in the second case.
    for (auto& [name, bytes] : xlsx)
      if (name == "xl/worksheets/sheet1.xml") bytes.insert(bytes.find("<dimension"), "<!--" + std::string(c.pad, 'x') + "-->");
    WriteZip(dir / "late.xlsx", xlsx);
    std::string out;
    Convert<CExcel>(dir / "late.xlsx", out);
    // Looks for a second-row cell because its text is inline in the padded sheet. First-row texts
    // lie in the shared strings, a part without the pad.
    EXPECT_EQ(out.find("r2c2") != std::string::npos, c.shown) << out.substr(0, 100);
  }
}
