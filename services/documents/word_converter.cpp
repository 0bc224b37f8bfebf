/*
 * Extracts the text of a word-processing document up to a character limit. Zipped documents are
 * parsed here: ReadParagraphs finds the body, walks its paragraphs and collects them in
 * LimitedText, with the format's own function turning a paragraph into text. Other files go
 * through catdoc, whose output is cut to the same limit. Reaching the limit is a success with
 * shortened text, while running out of time is a failure.
 */
#include "services/documents/converter_support.h"
#include "services/documents/office_converters.h"
#include "services/documents/ooxml_package.h"
#include "services/documents/xml_text.h"

namespace {

// Paragraph texts, each ended by a line break, until the character limit.
class LimitedText {
 public:
  explicit LimitedText(size_t maxChars) : maxChars_(maxChars) {}
  bool AddParagraph(const std::string& text) {
    // Text and line break draw on the same count; once the text is refused, no break is tried.
    return AppendLimited(text_, text, maxChars_, chars_) && AppendLimited(text_, "\n", maxChars_, chars_);
  }
  std::string& Text() { return text_; }

 private:
  size_t maxChars_;
  size_t chars_ = 0;
  std::string text_;
};

// The paragraphs under the body of a document part ("document"/"body" in OOXML,
// "document-content"/"body" in ODF), until the character limit.
template <typename ParagraphText>
bool ReadParagraphs(const ZipPackage& package, const std::string& part, const char* root,
                    ParagraphText paragraphText, const ConverterDeadline& deadline, std::string& out) {
  pugi::xml_document doc;
  if (!package.LoadXml(part, doc, kMaxPartBytes)) return false;
  const pugi::xml_node body = ChildNamed(ChildNamed(doc, root), "body");
  if (!body) return false;
  LimitedText text(CWord::kMaxChars);
  NodeBudget budget;
  ForEachParagraph(body, "p", budget, [&](const pugi::xml_node& p) {
    // Returning false for either reason ends the whole walk, nested levels included, because
    // ForEachParagraph then empties the budget.
    return !deadline.Passed() && text.AddParagraph(paragraphText(p, budget));
  });
  out = std::move(text.Text());
  // Asked again because the walk does not say why it stopped. By now out may hold partial text,
  // which Convert clears on failure.
  return !deadline.Passed();
}

}  // namespace

int32_t CWord::Convert(const std::string& path, std::string& out) {
  out.clear();
  const ConverterDeadline deadline(settings_.timeLimitSeconds);
  if (IsZipFile(path)) {
    const ZipPackage package(path);
    bool ok = false;
    if (IsOpenDocument(package)) {
      ok = ReadParagraphs(package, "content.xml", "document-content", OdfParagraphText, deadline, out);
    } else if (package.IsOpen()) {
      ok = ReadParagraphs(package, MainDocumentPart(package, "word/document.xml"), "document",
                          OoxmlParagraphText, deadline, out);
    }
    if (!ok) out.clear();
    return ok ? 0 : kConvertFailed;
  }
  // .doc, .dot and .rtf: catdoc reads both.
  std::string text;
  if (!RunTextCompanion({"/usr/bin/catdoc", "-w", "-d", "utf-8", "--"}, path, settings_.timeLimitSeconds, text)) {
    return kConvertFailed;
  }
  size_t chars = 0;
  AppendLimited(out, text, kMaxChars, chars);
  return 0;
}
