#include "engine/core/found_file_record.h"

#include <algorithm>
#include <cstring>

#include "platform/text_encoding.h"
#include "platform/win_error.h"

void ClearRecord(FoundFileRecord* record) {
  if (record) std::memset(static_cast<void*>(record), 0, sizeof(*record));
}

void SetRecordName(FoundFileRecord* record, std::string_view name) {
  if (record) CopyToCharField(record->name, sizeof(record->name), name);
}

std::string RecordName(const FoundFileRecord& record) {
  return CharFieldToString(record.name, sizeof(record.name));
}

int CompareNamesNoCase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool CompareFoundFileRecords(const FoundFileRecord& a, const FoundFileRecord& b) {
  const bool aFolder = a.isFolder != 0;
  const bool bFolder = b.isFolder != 0;
  if (aFolder != bFolder) return !aFolder;
  const void* aEnd = std::memchr(a.name, 0, sizeof(a.name));
  const void* bEnd = std::memchr(b.name, 0, sizeof(b.name));
  const std::string_view an(a.name, aEnd ? static_cast<const char*>(aEnd) - a.name : sizeof(a.name));
  const std::string_view bn(b.name, bEnd ? static_cast<const char*>(bEnd) - b.name : sizeof(b.name));
  return CompareNamesNoCase(an, bn) < 0;
}

// Sorting an index with std::sort makes the same comparisons and the same permutation as
// sorting the records; the records then move into their places one cycle at a time. Each
// record's folder flag and name are taken once, the name with A-Z already lowered, so that a
// comparison is one memcmp (CompareNamesNoCase's order: bytes unsigned, a prefix first).
void SortFoundFileRecords(std::vector<FoundFileRecord>* list, size_t from) {
  if (list->size() < from + 2) return;
  const uint32_t n = static_cast<uint32_t>(list->size() - from);
  FoundFileRecord* base = list->data() + from;
  // The lowered name's first 16 bytes (zeros after its end, below any byte of a name) as two
  // big-endian words decide most comparisons without reaching the text.
  struct Key {
    uint64_t head[2];
    uint32_t offset;
    uint16_t length;
    bool folder;
  };
  constexpr size_t kHeadBytes = 16;
  std::vector<Key> keys(n);
  std::vector<unsigned char> lowered;
  lowered.reserve(static_cast<size_t>(n) * kHeadBytes);
  for (uint32_t i = 0; i < n; ++i) {
    const void* end = std::memchr(base[i].name, 0, sizeof(base[i].name));
    const size_t length =
        end ? static_cast<size_t>(static_cast<const char*>(end) - base[i].name) : sizeof(base[i].name);
    Key& key = keys[i];
    key = {{0, 0}, static_cast<uint32_t>(lowered.size()), static_cast<uint16_t>(length),
           base[i].isFolder != 0};
    for (size_t k = 0; k < length; ++k) {
      const auto c = static_cast<unsigned char>(base[i].name[k]);
      const auto low = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
      lowered.push_back(low);
      if (k < kHeadBytes) key.head[k / 8] |= static_cast<uint64_t>(low) << (8 * (7 - k % 8));
    }
  }
  const unsigned char* text = lowered.data();
  // CompareFoundFileRecords, on the keys taken above.
  const auto before = [text, &keys](uint32_t a, uint32_t b) {
    const Key& ka = keys[a];
    const Key& kb = keys[b];
    if (ka.folder != kb.folder) return !ka.folder;
    if (ka.head[0] != kb.head[0]) return ka.head[0] < kb.head[0];
    if (ka.head[1] != kb.head[1]) return ka.head[1] < kb.head[1];
    // The heads are equal: so are the names up to 16 bytes, or both are that long.
    const size_t common = std::min(ka.length, kb.length);
    if (common > kHeadBytes) {
      const int c = std::memcmp(text + ka.offset + kHeadBytes, text + kb.offset + kHeadBytes,
                                common - kHeadBytes);
      if (c != 0) return c < 0;
    }
    return ka.length < kb.length;
  };
  // A list already in strictly rising order (lists are often written in name order) has that
  // order as its only sorted one: std::sort would leave it as it is. With two equal names it
  // is sorted, so that such records end up where std::sort puts them.
  uint32_t rising = 1;
  while (rising < n && before(rising - 1, rising)) ++rising;
  if (rising == n) return;
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), before);
  // Place i receives the record at order[i]; a placed slot is marked by order[i] == i.
  for (uint32_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    const FoundFileRecord held = base[start];
    uint32_t place = start;
    while (order[place] != start) {
      const uint32_t source = order[place];
      base[place] = base[source];
      order[place] = place;
      place = source;
    }
    base[place] = held;
    order[place] = place;
  }
}

bool GetExtension(std::string_view name, std::string* extension) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  if (extension) extension->assign(name.substr(dot + 1));
  return true;
}

int32_t GetExtension(const char* name, char* out) {
  if (name == nullptr || out == nullptr) return winerr::kInvalidParameter;
  std::string ext;
  if (!GetExtension(std::string_view(name, strnlen(name, kRecordNameBytes)), &ext))
    return winerr::kInvalidParameter;
  CopyToCharField(out, kRecordNameBytes, ext);
  return winerr::kSuccess;
}
