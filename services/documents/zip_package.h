#pragma once
// A zipped document (OOXML, ODF) opened read-only with libzip; each part is read up to a cap,
// so a zip bomb gives a bounded prefix instead of exhausting memory.
#include <cstddef>
#include <optional>
#include <string>

#include <pugixml.hpp>

struct zip;

class ZipPackage {
 public:
  explicit ZipPackage(const std::string& path);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  bool IsOpen() const { return archive_ != nullptr; }
  bool Has(const std::string& name) const;
  // The part's bytes, at most maxBytes of them (truncated is set when more were there); none when
  // the part is missing or unreadable.
  std::optional<std::string> ReadPart(const std::string& name, size_t maxBytes,
                                      bool* truncated = nullptr) const;
  // Parses a part as XML (without DTDs or entity expansion). A part cut at the cap, or damaged
  // half-way, keeps the tree parsed up to that point; false when nothing could be parsed.
  bool LoadXml(const std::string& name, pugi::xml_document& doc, size_t maxBytes) const;

 private:
  zip* archive_ = nullptr;
};

// An ODF package (content.xml, no OOXML content types); else OOXML is tried.
bool IsOpenDocument(const ZipPackage& package);

// Resolves a relationship target against the folder of the part that names it ("word/",
// "../media/x" ...); targets starting with "/" are from the package root.
std::string ResolvePartTarget(const std::string& baseFolder, const std::string& target);

// The relationships file of a part: "ppt/presentation.xml" -> "ppt/_rels/presentation.xml.rels".
std::string RelationshipsPartOf(const std::string& part);
