#pragma once
// What the preview windows need of the main window, as functions it hands over (so the windows
// neither know the main window nor reach into its controls).
#include <QWidget>
#include <functional>
#include <string>

#include "engine/core/engine_interface.h"
#include "ui/preview/preview_extraction.h"

class SourceItems;

struct PreviewHost {
  PreviewEnvironment environment;
  // The records of the file list's rows, in row order (folders included).
  std::function<RecordList()> fileListRecords;
  // Whether files written into the folder could land on a scanned source.
  std::function<bool(const std::string& folder)> folderOnScannedSource;
  // The main window's recovery folder becomes this folder.
  std::function<void(const std::string& folder)> setRecoverFolder;
  // The main window's recovery folder (empty before one was chosen): the chooser starts there.
  std::function<std::string()> recoverFolder;
  // Recovers one record into the folder (the recover dialog with that one record, modal over
  // parent).
  std::function<void(QWidget* parent, const FoundFileRecord& record, const std::string& folder)>
      recoverRecord;
  // How long the video player may stay silent before it counts as failed and is ended.
  int playerWatchSeconds = 20;
};

// The engine lookup, the scanned-source check and the recovery of one record (the recover
// dialog at 500 x 220) over the main window's sources, with the program folder as the
// companions' folder. The file list and the recovery folder are the main window's to add.
PreviewHost PreviewHostOverSources(const SourceItems& sources);

// Whether a folder lies on a source of the list that has an engine: a partition whose volume
// holds the folder (device identity, never letters), or the disk or image file itself.
bool FolderOnScannedSource(const SourceItems& sources, const std::string& folder);
