#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/found_file_record.h"
#include "platform/win_error.h"

namespace {

// A quick-FAT file record as it lies in a record file: every field holds a distinct value.
const char kGoldenHead[] =
    "430001000000000000000100000001000000070000004523010000100000f6e5d4c3b2a1d901f7e5d4c3b2a1d901"
    "f8e5d4c3b2a1d90115cd5b070000000000200000000000000528000000000000000800000000000021686f746f2e"
    "6a7067";

std::string Hex(const void* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

FoundFileRecord Named(const char* name, uint32_t folder) {
  FoundFileRecord r;
  ClearRecord(&r);
  SetRecordName(&r, name);
  r.isFolder = folder;
  return r;
}

TEST(FoundFileRecord, GoldenLayoutRoundTrips) {
  FoundFileRecord r;
  ClearRecord(&r);
  r.driveLetter = 'C';
  r.engineKind = kEngineQuickFat;
  r.isDeleted = 1;
  r.contentCheck = 1;
  r.recordIndex = 7;
  r.itemId = 0x12345;
  r.clusterBytes = 4096;
  r.created = 0x01D9A1B2C3D4E5F6ull;
  r.lastAccess = 0x01D9A1B2C3D4E5F7ull;
  r.lastWrite = 0x01D9A1B2C3D4E5F8ull;
  r.size = 123456789;
  r.dataStartSector = 8192;
  r.entrySector = 2048 + 8192 + 5;
  r.partitionStartSector = 2048;
  SetRecordName(&r, "!hoto.jpg");

  const std::string expected = std::string(kGoldenHead) + std::string(692 - (sizeof(kGoldenHead) - 1), '0');
  EXPECT_EQ(Hex(&r, sizeof r), expected);

  FoundFileRecord back;
  std::memcpy(&back, &r, sizeof back);
  EXPECT_EQ(RecordName(back), "!hoto.jpg");
  const uint64_t entrySector = back.entrySector;  // packed field: copy before binding a reference
  EXPECT_EQ(entrySector, 2048u + 8192u + 5u);
}

TEST(FoundFileRecord, NamesAreTruncatedAtACharacterBoundaryAndAlwaysTerminated) {
  FoundFileRecord r;
  ClearRecord(&r);
  SetRecordName(&r, std::string(259, 'a'));
  EXPECT_EQ(RecordName(r).size(), 259u);
  EXPECT_EQ(r.name[259], '\0');

  // 129 two-byte characters need 258 bytes; one more would cross 259 and is dropped whole.
  std::string cyrillic;
  for (int i = 0; i < 130; ++i) cyrillic += "\xD0\xAF";
  SetRecordName(&r, cyrillic);
  EXPECT_EQ(RecordName(r).size(), 258u);

  // A record read from a damaged file may lack its NUL: the name stops at the field's end.
  std::memset(r.name, 'x', sizeof r.name);
  EXPECT_EQ(RecordName(r).size(), sizeof r.name);
}

TEST(FoundFileRecord, SortPutsFilesFirstThenNamesWithoutCase) {
  std::vector<FoundFileRecord> list = {Named("a-folder", 1), Named("b.txt", 0), Named("A.txt", 0),
                                       Named("Z", 1)};
  std::sort(list.begin(), list.end(), CompareFoundFileRecords);
  std::vector<std::string> names;
  for (const auto& r : list) names.push_back(RecordName(r));
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt", "a-folder", "Z"}));
  EXPECT_FALSE(CompareFoundFileRecords(Named("X.doc", 0), Named("x.DOC", 0)));
  EXPECT_FALSE(CompareFoundFileRecords(Named("x.DOC", 0), Named("X.doc", 0)));
}

// The list sort puts records exactly where std::sort with CompareFoundFileRecords puts them,
// records of equal names too (they differ in their recordIndex here): lists shuffled, lists
// already in order with and without equal names, names that differ only in case, in bytes
// between 'Z' and 'a' or above 0x7F, or by a prefix, within their first 16 bytes or after.
TEST(FoundFileRecord, ListSortPlacesEveryRecordAsStdSortDoes) {
  const char* pool[] = {"a.jpg", "A.JPG", "b", "B_", "b[", "ab", "abc", "\xC3\xA9t\xC3\xA9.png",
                        "Zeta", "zeta", "_x", "dir", "sixteen-bytes-01", "Sixteen-Bytes-01x",
                        "sixteen-bytes-01.jpg", "sixteen-bytes-01.JPEG", "sixteen-bytes-0\xC3\xA9"};
  std::mt19937 random(7);
  std::vector<std::vector<FoundFileRecord>> lists;
  for (int n : {2, 3, 17, 40, 300}) {
    std::vector<FoundFileRecord> list;
    for (int i = 0; i < n; ++i)
      list.push_back(Named(pool[random() % std::size(pool)], random() % 4 == 0 ? 1u : 0u));
    lists.push_back(list);
    std::sort(list.begin(), list.end(), CompareFoundFileRecords);
    lists.push_back(list);  // in order, with equal names
  }
  std::vector<FoundFileRecord> rising;
  for (int i = 0; i < 50; ++i) rising.push_back(Named(("n" + std::to_string(100 + i)).c_str(), 0));
  lists.push_back(rising);
  rising[20] = rising[21];  // one pair of equal names in a list otherwise in order
  lists.push_back(rising);
  for (auto& list : lists) {
    for (size_t i = 0; i < list.size(); ++i) list[i].recordIndex = static_cast<uint32_t>(i);
    std::vector<FoundFileRecord> expected = list;
    std::sort(expected.begin(), expected.end(), CompareFoundFileRecords);
    SortFoundFileRecords(&list);
    std::vector<uint32_t> got, want;
    for (size_t i = 0; i < list.size(); ++i) {
      got.push_back(list[i].recordIndex);
      want.push_back(expected[i].recordIndex);
    }
    EXPECT_EQ(got, want) << list.size() << " records";
  }
}

TEST(FoundFileRecord, ExtensionIsTheTextAfterTheLastDot) {
  struct Case {
    const char* name;
    int32_t rc;
    const char* ext;
  } cases[] = {
      {"archive.tar.gz", 0, "gz"}, {"README", winerr::kInvalidParameter, ""},
      {"ends.", 0, ""},            {".hidden", 0, "hidden"},
  };
  for (const auto& c : cases) {
    char out[kRecordNameBytes] = {};
    EXPECT_EQ(GetExtension(c.name, out), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_STREQ(out, c.ext) << c.name;
    }
  }
  char out[kRecordNameBytes];
  EXPECT_EQ(GetExtension(nullptr, out), winerr::kInvalidParameter);
}

}  // namespace
