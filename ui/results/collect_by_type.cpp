/*
 * Converts the masks once, then passes the same filter and the same record list to each engine in
 * turn until one reports a cancel.
 */
#include "ui/results/collect_by_type.h"

#include "ui/results/file_type_filter.h"

CollectedFiles CollectFilesByType(const std::vector<IFileRecoveryParse*>& engines,
                                  std::string_view masks, ListProgressCallback callback,
                                  void* context) {
  CollectedFiles out;
  const std::string filter = WildcardToRegex(masks);
  for (IFileRecoveryParse* engine : engines) {
    if (engine == nullptr) continue;
    ++out.enginesAsked;
    engine->SetListProgressCallback(callback, context);
    const int32_t rc = engine->GetItemsByType(filter, &out.records);
    // Cleared before the result is examined, so a cancelled engine does not keep the callback
    // either.
    engine->SetListProgressCallback(nullptr, nullptr);
    if (rc == CancelCode) {
      out.cancelled = true;
      break;
    }
  }
  return out;
}
