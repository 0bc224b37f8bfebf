/*
 * Reads parts of a zip archive with libzip and works out the part names that relationships refer
 * to. The constructor does not report failure: archive_ stays null, and Has, ReadPart and LoadXml
 * then answer as if the part were missing. LoadXml builds on ReadPart, so its size cap also bounds
 * what the parser sees.
 */
#include "services/documents/zip_package.h"

#include <zip.h>

#include <vector>

ZipPackage::ZipPackage(const std::string& path) {
  int error = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
}

ZipPackage::~ZipPackage() {
  // Discarding closes the archive without writing anything back.
  if (archive_ != nullptr) zip_discard(archive_);
}

bool ZipPackage::Has(const std::string& name) const {
  return archive_ != nullptr && zip_name_locate(archive_, name.c_str(), 0) >= 0;
}

std::optional<std::string> ZipPackage::ReadPart(const std::string& name, size_t maxBytes,
                                                bool* truncated) const {
  if (truncated != nullptr) *truncated = false;
  if (archive_ == nullptr) return std::nullopt;
  zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  std::vector<char> buffer(65536);
  bool failed = false;
  while (bytes.size() < maxBytes) {
    // Never asks for more than is left under the cap, so bytes can reach maxBytes exactly but not
    // pass it.
    const size_t want = std::min(buffer.size(), maxBytes - bytes.size());
    const zip_int64_t n = zip_fread(file, buffer.data(), want);
    if (n < 0) {
      failed = true;  // damaged data: keep what came before it
      break;
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(n));
  }
  // A part of exactly maxBytes looks the same as a cut one, so one more byte is tried to tell them
  // apart.
  if (!failed && bytes.size() == maxBytes && truncated != nullptr) {
    char probe;
    *truncated = zip_fread(file, &probe, 1) > 0;
  }
  zip_fclose(file);
  // Damage after some good data still returns that data; an intact empty part returns an empty
  // string, not nullopt.
  if (failed && bytes.empty()) return std::nullopt;
  return bytes;
}

bool ZipPackage::LoadXml(const std::string& name, pugi::xml_document& doc, size_t maxBytes) const {
  const std::optional<std::string> bytes = ReadPart(name, maxBytes);
  if (!bytes) return false;
  // pugixml never loads external entities; parse_doctype is off, so DTDs are skipped.
  const unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  const pugi::xml_parse_result result = doc.load_buffer(bytes->data(), bytes->size(), options);
  // pugixml keeps the nodes it built before an error, so a cut part with at least one node counts
  // as loaded.
  return result || doc.first_child();
}

bool IsOpenDocument(const ZipPackage& package) {
  return package.IsOpen() && package.Has("content.xml") && !package.Has("[Content_Types].xml");
}

// "ppt/slides/" with "../media/x" gives "ppt/media/x". A ".." with nothing left to remove is
// dropped, so the result cannot climb above the package root; empty pieces and "." vanish too.
std::string ResolvePartTarget(const std::string& baseFolder, const std::string& target) {
  std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : baseFolder + target;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    const std::string piece = joined.substr(start, slash - start);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// An empty part name gives "_rels/.rels", which holds the relationships of the package itself.
std::string RelationshipsPartOf(const std::string& part) {
  const size_t slash = part.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}
