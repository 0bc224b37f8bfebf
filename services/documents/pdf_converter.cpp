#include <cstdio>
#include <filesystem>

#include "engine/store/preview_files.h"
#include "platform/win_error.h"
#include "services/documents/converter_support.h"
#include "services/documents/pdf_archive_converters.h"

std::string CPDF::OutputPicturePath() const { return settings_.scanLogFolder + "pdf-000001.png"; }

std::string CPDF::PreviewPicturePath() const { return settings_.scanLogFolder + kPreviewPictureFile; }

int32_t CPDF::Convert(const std::string& path, std::string&) {
  if (settings_.programFolder.empty() || settings_.scanLogFolder.empty()) return kConvertFailed;
  const std::string picture = OutputPicturePath();
  // A picture left by an earlier run must never pass for this document's page.
  std::remove(picture.c_str());
  const ChildRunResult run = RunChildToEnd(
      CompanionOptions({settings_.programFolder + "tool", path, "-f", "1", "-l", "1",
                        settings_.scanLogFolder + "pdf"},
                       settings_.timeLimitSeconds),
      64 * 1024);
  if (run.timedOut) {
    std::remove(picture.c_str());  // possibly half written
    return kConvertFailed;
  }
  std::error_code ec;
  if (!std::filesystem::exists(picture, ec)) return kConvertFailed;
  if (std::rename(picture.c_str(), PreviewPicturePath().c_str()) != 0) return LastWinError();
  return run.startError != 0 ? kConvertFailed : 0;
}
