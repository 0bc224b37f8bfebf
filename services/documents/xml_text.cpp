/*
 * Finds elements and attributes by local name and collects paragraph text from OOXML and ODF
 * trees. The lookups return a null node or attribute when nothing matches, and searching a null
 * node gives null again, so callers can chain them and test only the last result. The recursive
 * walks share the caller's NodeBudget: each visited child costs one unit, and nesting past the
 * depth limit is skipped rather than treated as an error.
 */
#include "services/documents/xml_text.h"

#include <cstdlib>

// "w:t" gives "t", and a name without a prefix comes back whole. The view points into the node's
// own name, so it must not outlive the document.
std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsNamed(const pugi::xml_node& node, std::string_view localName) {
  return node.type() == pugi::node_element && LocalName(node) == localName;
}

pugi::xml_node ChildNamed(const pugi::xml_node& node, std::string_view localName) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (IsNamed(child, localName)) return child;
  }
  return {};
}

// Depth first, testing a child before its descendants, which gives document order. A null result
// can also mean that the budget ran out.
pugi::xml_node DescendantNamed(const pugi::xml_node& node, std::string_view localName,
                               NodeBudget& budget) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (!budget.Spend()) return {};
    if (IsNamed(child, localName)) return child;
    NestingGuard guard(budget);
    // Too deep to enter, but the siblings at this level are still searched.
    if (!guard.Deeper()) continue;
    if (pugi::xml_node found = DescendantNamed(child, localName, budget)) return found;
  }
  return {};
}

pugi::xml_attribute AttributeNamed(const pugi::xml_node& node, std::string_view localName) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    const size_t colon = name.find(':');
    if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == localName) return a;
  }
  return {};
}

// A slide entry such as id="256" r:id="rId2" carries both kinds of id. Requiring a prefix picks
// "rId2", where AttributeNamed would return whichever came first.
const char* RelationshipIdOf(const pugi::xml_node& node) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    const size_t colon = name.find(':');
    if (colon != std::string_view::npos && name.substr(colon + 1) == "id") return a.value();
  }
  return "";
}

namespace {

void CollectOoxml(const pugi::xml_node& node, NodeBudget& budget, std::string& text) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (!budget.Spend()) return;
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = LocalName(child);
    if (name == "t") {
      text += child.text().get();
    } else if (name == "tab") {
      text += '\t';
    } else if (name == "br" || name == "cr") {
      // Field instructions, deleted text and formatting properties are not visible text. Paragraph
      // properties can also hold tab stop definitions named "tab", which would otherwise come out
      // as tab characters.
      text += '\n';
    } else if (name != "instrText" && name != "delText" && name != "rPr" && name != "pPr") {
      if (NestingGuard guard(budget); guard.Deeper()) CollectOoxml(child, budget, text);
    }
  }
}

void CollectOdf(const pugi::xml_node& node, NodeBudget& budget, std::string& text) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (!budget.Spend()) return;
    // ODF puts text directly in the paragraph and its spans, so text nodes are taken at whatever
    // level they appear.
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
      continue;
    }
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = LocalName(child);
    if (name == "s") {
      // A run of spaces; its count comes from the file, so it is capped.
      const long count = std::strtol(AttributeNamed(child, "c").value(), nullptr, 10);
      text.append(static_cast<size_t>(count < 1 ? 1 : (count > 10 ? 10 : count)), ' ');
    } else if (name == "tab") {
      text += '\t';
    } else if (name == "line-break") {
      // Footnotes and comments sit inside the paragraph that refers to them; leaving them out
      // keeps their text from breaking into the sentence.
      text += '\n';
    } else if (name != "note" && name != "annotation") {
      if (NestingGuard guard(budget); guard.Deeper()) CollectOdf(child, budget, text);
    }
  }
}

}  // namespace

std::string OoxmlParagraphText(const pugi::xml_node& paragraph, NodeBudget& budget) {
  std::string text;
  CollectOoxml(paragraph, budget, text);
  return text;
}

std::string OdfParagraphText(const pugi::xml_node& paragraph, NodeBudget& budget) {
  std::string text;
  CollectOdf(paragraph, budget, text);
  return text;
}
