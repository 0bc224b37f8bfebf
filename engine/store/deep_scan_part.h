#pragma once
// One part of the deep scan: an engine that the sweep hands sectors to (a file system's deep
// engine, or carving) and that afterwards answers for the records it wrote, like any engine.
// The deep scan holds its parts as a list and knows none of them by name.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/sweep_consumer.h"
#include "engine/store/store_backed_engine.h"

constexpr uint64_t kNoFirstSector = UINT64_MAX;

// A listed file whose first data sector a part is asked for.
struct FirstSectorQuery {
  const FoundFileRecord* record = nullptr;
  // The swept source's sectors per sector the record counts in (its volume's, for the quick
  // engines' records; 1 for the deep engines', which count in the source's).
  uint64_t unitSectors = 1;
  // The answer, a sector of the swept source; kNoFirstSector when not known.
  uint64_t sector = kNoFirstSector;
};

class CDeepScanPart : public CStoreBackedEngine, public ISweepConsumer {
 public:
  CScanResultStore* SweepStore() override { return store_.get(); }

  // Opens the part on the deep scan's source, which the deep scan opened; not 0: the deep
  // scan cannot use the source.
  virtual int32_t OpenForDeepScan(const SharedSource& source) { return OpenShared(source); }

  // The first data sectors of the files in `queries`, all of them records of this part's file
  // system (its own or its quick engine's), asked for at once: a listing asks for tens of
  // thousands. A part that cannot place them leaves them unknown.
  virtual void FindFirstDataSectors(std::vector<FirstSectorQuery>* /*queries*/,
                                    uint32_t /*sourceSectorBytes*/) {}

  // GetItemsByType, sorting only the records it appends: the deep scan lists every part's
  // records into one list, without a copy of each part's.
  int32_t AppendItemsByType(const std::string& filter, RecordList* out);

  // For a part that finds files by their content: whether its file of extension ownExtension
  // that starts where a file system's file of extension listedExtension does is that file
  // again (it is then left out of the lists).
  virtual bool RepeatsListedFile(std::string_view listedExtension,
                                 std::string_view ownExtension) const {
    return listedExtension == ownExtension;
  }
  // For a file system's part: whether its records say which files are deleted. A file that is
  // not holds its clusters, so a file found by its content where it starts is that file again,
  // whatever extension each gives it.
  virtual bool MarksDeletedFiles() const { return false; }
  // The most records the part keeps of one scan; a part without a cap ignores it.
  virtual void SetRecordCap(uint32_t /*cap*/) {}
};
