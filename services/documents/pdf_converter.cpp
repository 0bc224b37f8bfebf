#include "engine/store/preview_files.h"
#include "platform/data_folder.h"
#include "platform/win_error.h"
#include "platform/writable_file.h"
#include "services/documents/converter_support.h"
#include "services/documents/pdf_archive_converters.h"

namespace {

constexpr char kPageFile[] = "pdf-000001.png";

}  // namespace

std::string CPDF::OutputPicturePath() const { return settings_.scanLogFolder + kPageFile; }

std::string CPDF::PreviewPicturePath() const { return settings_.scanLogFolder + kPreviewPictureFile; }

// The page goes into a file made here through ScanLog's descriptor and handed to the companion
// as its standard output: it opens no output by name, and no step below follows a link put in
// the place of ScanLog or of a name in it.
int32_t CPDF::Convert(const std::string& path, std::string&) {
  if (settings_.programFolder.empty() || settings_.scanLogFolder.empty()) return kConvertFailed;
  HandedFile input;
  if (HandToCompanion(path, input) != 0) return kConvertFailed;
  const OwnFolder scanLog(settings_.scanLogFolder, false);
  if (scanLog.error() != 0) return kConvertFailed;
  // A picture left by an earlier run must never pass for this document's page.
  WritableFile page;
  if (page.CreateFreshIn(scanLog.fd(), kPageFile) != 0) return kConvertFailed;
  ChildProcessOptions options = CompanionOptions({settings_.programFolder + "tool", input.ChildPath(), "-f", "1",
                                                  "-l", "1", "-"}, settings_.timeLimitSeconds, input);
  options.outputInto = page.fd();
  const ChildRunResult run = RunChildToEnd(options, 0);
  uint64_t size = 0;
  // Timed out: possibly half written.
  const bool drawn = !run.timedOut && page.Size(&size) == 0 && size > 0;
  page.Close();
  if (!drawn) {
    scanLog.Remove(kPageFile);
    return kConvertFailed;
  }
  if (const int32_t moved = scanLog.Rename(kPageFile, kPreviewPictureFile); moved != 0) return moved;
  return run.startError != 0 ? kConvertFailed : 0;
}
