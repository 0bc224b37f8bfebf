#pragma once
// The parts of an OOXML package reached through its relationships.
#include <string>
#include <vector>

#include "services/documents/zip_package.h"

struct PartRelationship {
  std::string id;
  std::string type;    // the last segment of the type URI ("officeDocument", "slide" ...)
  std::string target;  // resolved to a part name
};

// The relationships of a part (an empty part name: the package's own).
std::vector<PartRelationship> ReadRelationships(const ZipPackage& package, const std::string& part);
// The main document part ("word/document.xml" ...); fallback when the package does not say.
std::string MainDocumentPart(const ZipPackage& package, const std::string& fallback);
const PartRelationship* FindRelationship(const std::vector<PartRelationship>& rels,
                                         const std::string& idOrType, bool byType);
