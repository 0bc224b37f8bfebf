#pragma once
// The files of the scan-log folder that previews are extracted to, for every engine and for the
// document converters that turn a preview into a picture.
#include <string>

// Audio and video previews, which the media players open.
inline constexpr char kPreviewMediaFile[] = "tmp.avi";
// Picture previews, and the page picture of a PDF.
inline constexpr char kPreviewPictureFile[] = "tmp.jpg";

// The file a preview of this name is extracted to: a document under its own safe name, audio
// and video as kPreviewMediaFile, a picture as kPreviewPictureFile (a later match of the lists
// wins), all in the scan-log folder; empty when the data goes into the caller's buffer (no list
// holds the extension, or the path would be too long).
std::string PreviewTargetPath(const std::string& name);
