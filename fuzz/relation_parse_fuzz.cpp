// The relation file of a scan is read back at every reopen; a damaged or hostile one must only
// yield fewer groups.
#include <cstddef>
#include <cstdint>

#include "engine/store/scan_result_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CScanResultStore store;
  store.ParseRelations(reinterpret_cast<const char*>(data), size);
  size_t children = 0;
  for (const auto& [key, list] : store.Relations()) {
    for (uint32_t index : list) {
      if (index == 0) __builtin_trap();
      ++children;
    }
    // Every parsed group writes back as text that parses to the same entry.
    const std::string text = RelationGroupText(key, list);
    CScanResultStore again;
    again.ParseRelations(text.data(), text.size());
    if (again.Relations().size() != 1 || again.Relations().begin()->second != list)
      __builtin_trap();
  }
  if (children > size) __builtin_trap();
  return 0;
}
