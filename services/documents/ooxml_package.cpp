/*
 * Reads the relationship lists inside a zipped Office document and looks up entries by id or by
 * type. An empty part name stands for the package itself, which is how MainDocumentPart finds its
 * starting point. A list that cannot be loaded comes back empty, just like one without entries.
 */
#include "services/documents/ooxml_package.h"

#include "services/documents/converter_support.h"
#include "services/documents/xml_text.h"

namespace {
constexpr size_t kMaxRelationshipBytes = 1u << 20;
constexpr size_t kMaxRelationships = 10000;
}  // namespace

std::vector<PartRelationship> ReadRelationships(const ZipPackage& package, const std::string& part) {
  std::vector<PartRelationship> rels;
  pugi::xml_document doc;
  const std::string relsPart = part.empty() ? "_rels/.rels" : RelationshipsPartOf(part);
  if (!package.LoadXml(relsPart, doc, kMaxRelationshipBytes)) return rels;
  const size_t slash = part.find_last_of('/');
  // "xl/workbook.xml" gives "xl/", the folder its relative targets are resolved against.
  const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  for (pugi::xml_node r = ChildNamed(doc, "Relationships").first_child(); r; r = r.next_sibling()) {
    if (!IsNamed(r, "Relationship")) continue;
    if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
    std::string type = r.attribute("Type").value();
    // Keeps what follows the last slash, such as "sharedStrings". Without a slash, npos + 1 wraps
    // to 0 and the whole type stays.
    type = type.substr(type.find_last_of('/') + 1);
    rels.push_back({r.attribute("Id").value(), type, ResolvePartTarget(folder, r.attribute("Target").value())});
    if (rels.size() == kMaxRelationships) break;
  }
  return rels;
}

std::string MainDocumentPart(const ZipPackage& package, const std::string& fallback) {
  const std::vector<PartRelationship> rels = ReadRelationships(package, "");
  const PartRelationship* main = FindRelationship(rels, "officeDocument", true);
  // A relationship naming a part the package lacks is passed over. The fallback is returned
  // unchecked, so loading it can still fail.
  if (main != nullptr && package.Has(main->target)) return main->target;
  return fallback;
}

const PartRelationship* FindRelationship(const std::vector<PartRelationship>& rels,
                                         const std::string& idOrType, bool byType) {
  for (const PartRelationship& r : rels) {
    // The first match wins. The pointer leads into `rels` and is good only while that vector lives
    // unchanged.
    if ((byType ? r.type : r.id) == idOrType) return &r;
  }
  return nullptr;
}
