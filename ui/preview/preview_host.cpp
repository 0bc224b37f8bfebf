/*
 * Binds the functions that the preview windows call to the main window's list of sources, so that
 * each call looks up the engine or the folder in the list as it is at that moment.
 */
#include "ui/preview/preview_host.h"

#include "services/path_helpers.h"
#include "ui/recover/recover_process_wnd.h"
#include "ui/recover/recover_target.h"
#include "ui/sources/source_items.h"

bool FolderOnScannedSource(const SourceItems& sources, const std::string& folder) {
  return ScannedSourceHoldingFolder(folder, sources) != nullptr;
}

PreviewHost PreviewHostOverSources(const SourceItems& sources) {
  PreviewHost host;
  host.environment.programFolder = GetProgramFolder();
  // The lambdas hold sources by reference, so it must outlive the host and its copies. This one is
  // called on the extraction's worker thread.
  host.environment.findEngine = [&sources](uint16_t letter) {
    return sources.FindEngineByDriveLetter(letter);
  };
  host.folderOnScannedSource = [&sources](const std::string& folder) {
    return FolderOnScannedSource(sources, folder);
  };
  host.recoverRecord = [&sources](QWidget* parent, const FoundFileRecord& record,
                                  const std::string& folder) {
    CRecoverProcessWnd recover;
    recover.SetRecords({record});
    recover.SetTargetFolder(folder);
    recover.SetEngineLookup([&sources](uint16_t letter) { return sources.FindEngineByDriveLetter(letter); });
    recover.CreatePopUp(parent, 500, 220);
    recover.ShowPopUp();
  };
  return host;
}
