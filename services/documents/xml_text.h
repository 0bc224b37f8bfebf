#pragma once
// Text out of the XML of zipped documents. Elements are matched by local name, so any
// namespace prefix works; every walk spends from a node budget, so a hostile document with
// millions of nodes costs a bounded amount of time.
#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

struct NodeBudget {
  size_t left = 2'000'000;
  size_t depth = 0;  // a deeper nesting is not entered (the walks recurse)
  static constexpr size_t kMaxDepth = 200;
  bool Spend() { return left == 0 ? false : (--left, true); }
};

// Counts one level of nesting for a recursive walk; Deeper() is false past the limit.
class NestingGuard {
 public:
  explicit NestingGuard(NodeBudget& budget) : budget_(budget) { ++budget_.depth; }
  ~NestingGuard() { --budget_.depth; }
  bool Deeper() const { return budget_.depth <= NodeBudget::kMaxDepth; }

 private:
  NodeBudget& budget_;
};

std::string_view LocalName(const pugi::xml_node& node);
bool IsNamed(const pugi::xml_node& node, std::string_view localName);
// The first child (or the first descendant, in document order) with that local name.
pugi::xml_node ChildNamed(const pugi::xml_node& node, std::string_view localName);
pugi::xml_node DescendantNamed(const pugi::xml_node& node, std::string_view localName,
                               NodeBudget& budget);
// An attribute by local name ("r:id" and "id" both match "id" when the prefix is unknown).
pugi::xml_attribute AttributeNamed(const pugi::xml_node& node, std::string_view localName);

// The relationship id of an element (r:id under whatever prefix; a plain "id" is another thing).
const char* RelationshipIdOf(const pugi::xml_node& node);

// OOXML paragraph (w:p, a:p): its runs' text, tabs as "\t", breaks as "\n".
std::string OoxmlParagraphText(const pugi::xml_node& paragraph, NodeBudget& budget);
// ODF paragraph (text:p, text:h): its text, text:s as spaces (at most 10), tabs and breaks.
std::string OdfParagraphText(const pugi::xml_node& paragraph, NodeBudget& budget);

// Every paragraph under node in document order, each handed to fn (which returns false to stop).
template <typename Fn>
void ForEachParagraph(const pugi::xml_node& node, std::string_view paragraphName, NodeBudget& budget,
                      Fn&& fn) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (!budget.Spend()) return;
    if (child.type() != pugi::node_element) continue;
    if (IsNamed(child, paragraphName) || (paragraphName == "p" && IsNamed(child, "h"))) {
      if (!fn(child)) {
        budget.left = 0;
        return;
      }
    } else if (NestingGuard guard(budget); guard.Deeper()) {
      ForEachParagraph(child, paragraphName, budget, fn);
    }
    if (budget.left == 0) return;
  }
}
