/*
 * Hands a by-type listing and its progress callback to the store.
 */
#include "engine/store/deep_scan_part.h"

int32_t CDeepScanPart::AppendItemsByType(const std::string& filter, RecordList* out) {
  // Without a store, succeeds and leaves `out` untouched.
  if (!store_) return winerr::kSuccess;
  store_->SetListProgressCallback(listCallback_, listContext_);
  return store_->GetItemsByType(filter, out, CScanResultStore::TypeListSort::kAppendedOnly);
}
