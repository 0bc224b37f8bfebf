#pragma once
// The files of the scan-log folder that previews are extracted to, for every engine and for the
// document converters that turn a preview into a picture.
#include <string>

// Audio and video previews, which the media players open, in PreviewMediaFolder().
inline constexpr char kPreviewMediaFile[] = "tmp.avi";
// Picture previews, and the page picture of a PDF.
inline constexpr char kPreviewPictureFile[] = "tmp.jpg";

// The file a preview of this name is extracted to: a document under its own safe name and a
// picture as kPreviewPictureFile in the scan-log folder, audio and video as kPreviewMediaFile in
// PreviewMediaFolder() (a later match of the lists wins); empty when the data goes into the
// caller's buffer (no list holds the extension, or the path would be too long).
std::string PreviewTargetPath(const std::string& name);

// This run's own folder in the scan-log folder for the media preview: a player reads its file
// while the program goes on, so two copies of the program sharing one data folder (root and a
// user through sudo, two tests) must never replace each other's. Its name, drawn at the first
// call, holds for the process; the folder is made by the extraction.
std::string PreviewMediaFolder();
// Deletes this run's media preview and its folder (at shut-down); a failure is ignored.
void DeletePreviewMedia();
