/*
 * Gathers the slide text of a presentation. A zip file is read either as ODF, from its single
 * content.xml, or as OOXML, where the presentation part lists the slides and each slide is a part
 * of its own; other files go to catppt. Both zip readers pass a shape's paragraphs through
 * FrameText and end each frame with a line break. The text builds up in a local string first, so a
 * failed or overdue conversion adds nothing to the caller's output.
 */
#include <vector>

#include "services/documents/converter_support.h"
#include "services/documents/office_converters.h"
#include "services/documents/ooxml_package.h"
#include "services/documents/xml_text.h"

namespace {

// Paragraphs of one text frame, joined by line breaks.
template <typename ParagraphText>
std::string FrameText(const pugi::xml_node& body, NodeBudget& budget, ParagraphText paragraphText) {
  std::string text;
  // A flag rather than a test for empty text: an empty first paragraph still needs its break, so
  // "" followed by "A" gives "\nA".
  bool first = true;
  ForEachParagraph(body, "p", budget, [&](const pugi::xml_node& p) {
    if (!first) text += '\n';
    first = false;
    text += paragraphText(p, budget);
    // Tested after the paragraph is added, so the last one may run past the limit. Returning false
    // also empties the budget.
    return text.size() < kMaxCompanionOutputBytes;
  });
  return text;
}

// False when the presentation part cannot be parsed or has another root element. A missing slide
// list still succeeds and leaves slides empty.
bool SlideParts(const ZipPackage& package, const std::string& presentationPart, std::vector<std::string>& slides) {
  pugi::xml_document doc;
  if (!package.LoadXml(presentationPart, doc, kMaxPartBytes) || !ChildNamed(doc, "presentation")) return false;
  const std::vector<PartRelationship> rels = ReadRelationships(package, presentationPart);
  const pugi::xml_node list = ChildNamed(ChildNamed(doc, "presentation"), "sldIdLst");
  // This list sets the slide order; the relationships only turn an id into a part name. An id
  // without a relationship is skipped and does not count towards the cap.
  for (pugi::xml_node id = list.first_child(); id && slides.size() < CPPT::kMaxSlides; id = id.next_sibling()) {
    if (!IsNamed(id, "sldId")) continue;
    if (const PartRelationship* rel = FindRelationship(rels, RelationshipIdOf(id), false)) {
      slides.push_back(rel->target);
    }
  }
  return true;
}

// The slide's own shapes that carry a text frame, in their order (the shapes of a group and
// of a table are not the slide's text frames).
void AddPptxSlideText(const ZipPackage& package, const std::string& slidePart, std::string& out) {
  pugi::xml_document doc;
  // An unreadable slide is passed over, and the slides after it are still read.
  if (!package.LoadXml(slidePart, doc, kMaxPartBytes)) return;
  const pugi::xml_node tree = ChildNamed(ChildNamed(ChildNamed(doc, "sld"), "cSld"), "spTree");
  // Fresh for each slide, so one huge slide cannot use up the nodes of the next.
  NodeBudget budget;
  int shapes = 0;
  for (pugi::xml_node sp = tree.first_child(); sp && shapes < CPPT::kMaxShapesPerSlide; sp = sp.next_sibling()) {
    // The shape tree's own property elements are not shapes and stay out of the count. Pictures
    // and groups do count, though they add no text here.
    if (sp.type() != pugi::node_element || IsNamed(sp, "nvGrpSpPr") || IsNamed(sp, "grpSpPr")) continue;
    ++shapes;
    if (!IsNamed(sp, "sp")) continue;
    const pugi::xml_node body = ChildNamed(sp, "txBody");
    if (!body) continue;
    out += FrameText(body, budget, OoxmlParagraphText);
    out += '\n';
  }
}

bool ReadPptxText(const ZipPackage& package, const ConverterDeadline& deadline, std::string& out) {
  const std::string presentation = MainDocumentPart(package, "ppt/presentation.xml");
  std::vector<std::string> slides;
  if (!SlideParts(package, presentation, slides)) return false;
  for (const std::string& slide : slides) {
    if (deadline.Passed()) return false;
    AddPptxSlideText(package, slide, out);
  }
  return true;
}

bool ReadOdpText(const ZipPackage& package, const ConverterDeadline& deadline, std::string& out) {
  pugi::xml_document doc;
  if (!package.LoadXml("content.xml", doc, kMaxPartBytes)) return false;
  const pugi::xml_node show = ChildNamed(ChildNamed(ChildNamed(doc, "document-content"), "body"), "presentation");
  if (!show) return false;
  // One budget for the whole show, since its pages all sit in this one document.
  NodeBudget budget;
  int slides = 0;
  for (pugi::xml_node page = show.first_child(); page && slides < CPPT::kMaxSlides; page = page.next_sibling()) {
    if (!IsNamed(page, "page")) continue;
    ++slides;
    int shapes = 0;
    for (pugi::xml_node shape = page.first_child(); shape && shapes < CPPT::kMaxShapesPerSlide;
         shape = shape.next_sibling()) {
      if (shape.type() != pugi::node_element || IsNamed(shape, "forms") || IsNamed(shape, "notes")) continue;
      ++shapes;
      // A frame holds its text in a text box; other shapes hold their paragraphs directly.
      pugi::xml_node body = IsNamed(shape, "frame") ? ChildNamed(shape, "text-box") : shape;
      if (!body || !ChildNamed(body, "p")) continue;
      out += FrameText(body, budget, OdfParagraphText);
      out += '\n';
    }
    // Tested between pages, so a page already begun is finished first.
    if (deadline.Passed()) return false;
  }
  return true;
}

}  // namespace

int32_t CPPT::Convert(const std::string& path, std::string& out) {
  const ConverterDeadline deadline(settings_.timeLimitSeconds);
  if (IsZipFile(path)) {
    const ZipPackage package(path);
    std::string text;
    bool ok = false;
    if (IsOpenDocument(package)) {
      ok = ReadOdpText(package, deadline, text);
    } else if (package.IsOpen()) {
      ok = ReadPptxText(package, deadline, text);
    }
    // Appended, not assigned: what the caller already had in out stays in front.
    if (ok) out += text;
    return ok ? 0 : kConvertFailed;
  }
  std::string text;
  if (!RunTextCompanion({"/usr/bin/catppt", "-d", "utf-8", "--"}, path, settings_.timeLimitSeconds, text)) {
    return kConvertFailed;
  }
  out += text;
  return 0;
}
