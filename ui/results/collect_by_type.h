#pragma once
// The search step after a scan, without its window: every scanned engine is asked, in order,
// for its files of the chosen types, into a list that the caller owns (the search dialog),
// which the results take over whole once the search has ended (CFoundFileResults::Replace).
// Runs on the search dialog's worker.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_interface.h"

struct CollectedFiles {
  RecordList records;        // in the order the engines gave them
  bool cancelled = false;    // the progress callback stopped it; what came before is kept
  size_t enginesAsked = 0;
};

// masks: the type page's mask text ("*.jpg|*.png", FileTypeFilter::JoinMasks). An engine's
// error other than a cancel does not stop the others; a missing engine is passed over.
CollectedFiles CollectFilesByType(const std::vector<IFileRecoveryParse*>& engines,
                                  std::string_view masks, ListProgressCallback callback,
                                  void* context);
