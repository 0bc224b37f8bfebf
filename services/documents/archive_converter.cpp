#include <cstring>

#include "services/documents/converter_support.h"
#include "services/documents/pdf_archive_converters.h"

int32_t CZIP::Convert(const std::string& path, std::string& out) {
  if (settings_.programFolder.empty()) return kConvertFailed;
  HandedFile input;
  if (HandToCompanion(path, input) != 0) return kConvertFailed;
  ChildProcess child;
  const ChildProcessOptions options = CompanionOptions(
      {settings_.programFolder + "Extract", "l", input.ChildPath()}, settings_.timeLimitSeconds, input);
  if (child.Start(options) != 0) return kConvertFailed;
  // The marker is looked for in everything read so far, so a pipe that splits it does not
  // hide it; before it only a tail as long as the marker needs to be kept.
  const size_t markerLength = std::strlen(kListingMarker);
  std::string pending, listing;
  bool marked = false;
  ChildChunk chunk;
  while (child.ReadChunk(chunk, 100) != ChildReadStatus::Closed) {
    if (chunk.bytes.empty()) continue;
    if (marked) {
      listing.append(chunk.bytes, 0, kMaxListingBytes - listing.size());
    } else {
      pending += chunk.bytes;
      const size_t at = pending.find(kListingMarker);
      if (at != std::string::npos) {
        marked = true;
        listing.assign(pending, at, kMaxListingBytes);
      } else if (pending.size() >= markerLength) {
        pending.erase(0, pending.size() - (markerLength - 1));
      }
    }
    if (listing.size() >= kMaxListingBytes) break;  // enough for a preview
  }
  child.Kill();
  if (!marked || child.TimedOut()) return kConvertFailed;
  out = CleanText(listing);
  return 0;
}
