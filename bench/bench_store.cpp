// Writes a scan's worth of records into a result store and queries it the way the program
// does after a scan: the children of a folder, a subtree count, a type filter and a path.
// Prints the time of each step and the peak memory for 100,000 and 1,000,000 records, and the
// ratio of the two totals (10 means the cost grows linearly); the memory the store keeps per
// record beyond its record file, and the peak of a type query against the bytes of the list it
// returns.
//
// Then the cost of the saves a long scan makes: records are added in the same tree with a save
// every 10,000 records, and the processor time spent in the saves is printed per record saved
// for 10,000, 100,000 and 1,000,000 records (flat when a save costs what is new since the last).
//
// Usage: bench_store [small large]   (record counts; default 100000 1000000)
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/store/scan_history_store.h"
#include "engine/store/scan_result_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// "VmRSS" (now) or "VmHWM" (the peak since the last ResetPeak) of this process, in KiB.
long StatusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::strtol(line + n + 1, nullptr, 10);
  }
  std::fclose(f);
  return kib;
}

void ResetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

struct Result {
  double write = 0, folder = 0, subtree = 0, type = 0, path = 0;
  double storeBytesPerRecord = 0, typePeakPerListByte = 0;
  double total() const { return write + folder + subtree + type + path; }
};

constexpr uint32_t kFilesPerFolder = 99;
constexpr uint32_t kFolderBase = 1000000;
const char* const kExtensions[] = {".jpg", ".txt", ".mp3", ".docx", ".qqq"};

Result Run(uint32_t records) {
  Result res;
  const long before = StatusKiB("VmRSS");
  CScanResultStore store;
  const std::string name = "Pro_Fat_0_bench" + std::to_string(records);
  if (store.Open(name) != 0) {
    std::fprintf(stderr, "cannot open the store\n");
    std::exit(1);
  }
  // Folders form a tree ten wide; each holds 99 files.
  const uint32_t folders = records / (kFilesPerFolder + 1);
  std::vector<uint32_t> depth(folders);
  const auto t0 = Clock::now();
  uint32_t lastFile = 0;
  for (uint32_t f = 0; f < folders; ++f) {
    const uint32_t parentItem = f == 0 ? 2 : kFolderBase + (f - 1) / 10;
    const uint32_t parentDepth = f == 0 ? 0 : depth[(f - 1) / 10];
    depth[f] = parentDepth + 1;
    FoundFileRecord* folder = store.NextRecordSlot();
    const uint32_t folderIndex = folder->recordIndex;
    const std::string folderName = "dir" + std::to_string(f);
    SetRecordName(folder, folderName);
    folder->isFolder = 1;
    folder->itemId = kFolderBase + f;
    store.AddRelation(MakeRelationKey(parentDepth, parentItem), folderIndex, folder->itemId,
                      folderName.c_str());
    for (uint32_t i = 0; i < kFilesPerFolder; ++i) {
      FoundFileRecord* file = store.NextRecordSlot();
      const uint32_t index = file->recordIndex;
      SetRecordName(file, "file" + std::to_string(index) + kExtensions[index % 5]);
      file->itemId = index;
      file->contentCheck = 1;
      file->size = 4096 + index;
      store.AddRelation(MakeRelationKey(depth[f], kFolderBase + f), index, index, nullptr);
      lastFile = index;
    }
  }
  if (store.Flush() != 0) {
    std::fprintf(stderr, "flush failed\n");
    std::exit(1);
  }
  const auto t1 = Clock::now();
  res.storeBytesPerRecord = static_cast<double>(StatusKiB("VmRSS") - before) * 1024 / records;
  RecordList children;
  store.GetFolderItems(MakeRelationKey(depth[folders / 2], kFolderBase + folders / 2), &children);
  const auto t2 = Clock::now();
  uint32_t count = 0;
  store.CountSubtreeFiles(0, &count);
  const auto t3 = Clock::now();
  RecordList pictures;
  const long beforeType = StatusKiB("VmRSS");
  ResetPeak();
  store.GetItemsByType(".jpg", &pictures);
  const auto t4 = Clock::now();
  res.typePeakPerListByte = static_cast<double>(StatusKiB("VmHWM") - beforeType) * 1024 /
                            static_cast<double>(std::max<size_t>(1, pictures.size() * sizeof(FoundFileRecord)));
  FoundFileRecord last;
  store.ReadRecord(lastFile, &last);
  std::string path;
  store.GetItemPath(&last, &path);
  const auto t5 = Clock::now();
  res.write = Seconds(t0, t1);
  res.folder = Seconds(t1, t2);
  res.subtree = Seconds(t2, t3);
  res.type = Seconds(t3, t4);
  res.path = Seconds(t4, t5);
  std::printf("%9u records: write+flush %.3f s, folder (%zu) %.3f s, subtree (%u files) %.3f s, "
              "type .jpg (%zu) %.3f s, path (depth %zu) %.6f s; total %.3f s; peak RSS %ld MiB; "
              "store %.0f bytes per record beyond its file; type query peak %.2f x the list's bytes\n",
              store.RecordCount(), res.write, children.size(), res.folder, count, res.subtree,
              pictures.size(), res.type, std::count(path.begin(), path.end(), '\\'), res.path,
              res.total(), PeakRssKiB() / 1024, res.storeBytesPerRecord, res.typePeakPerListByte);
  store.Close();
  std::filesystem::remove(store.RecordPath());
  return res;
}

struct CpuTime {
  double user = 0, system = 0;
};

CpuTime CpuNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Processor seconds spent saving (the program's own and the system's for it), per record,
// when a scan of `records` saves every 10,000.
CpuTime SaveCostPerRecord(uint32_t records) {
  constexpr uint32_t kSaveEvery = 10000;
  CScanResultStore store;
  if (store.Open("Pro_Fat_0_saves" + std::to_string(records)) != 0) std::exit(1);
  CpuTime saving;
  for (uint32_t n = 1; n <= records; ++n) {
    FoundFileRecord* file = store.NextRecordSlot();
    SetRecordName(file, "file" + std::to_string(n) + kExtensions[n % 5]);
    file->itemId = n;
    // A hundred folders filled side by side, as a sweep files what it meets.
    store.AddRelation(MakeRelationKey(1, kFolderBase + n % 100), file->recordIndex, n, nullptr);
    if (n % kSaveEvery == 0 || n == records) {
      const CpuTime before = CpuNow();
      if (store.Flush() != 0) std::exit(1);
      const CpuTime after = CpuNow();
      saving.user += after.user - before.user;
      saving.system += after.system - before.system;
    }
  }
  store.Close();
  std::filesystem::remove(store.RecordPath());
  std::filesystem::remove(store.RelationPath());
  return {saving.user / records, saving.system / records};
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t small = argc > 2 ? static_cast<uint32_t>(std::stoul(argv[1])) : 100000;
  const uint32_t large = argc > 2 ? static_cast<uint32_t>(std::stoul(argv[2])) : 1000000;
  char tmpl[] = "/tmp/corvbench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  setenv("XDG_DATA_HOME", tmpl, 1);

  const Result a = Run(small);
  const Result b = Run(large);
  std::printf("total %u: %.3f s, total %u: %.3f s, ratio %.2f (records ratio %.2f)\n", small,
              a.total(), large, b.total(), b.total() / a.total(),
              static_cast<double>(large) / small);
  for (uint32_t records : {10000u, 100000u, 1000000u}) {
    const CpuTime cost = SaveCostPerRecord(records);
    std::printf("saves every 10000 records, %u records: %.3f us user, %.3f us system per record\n",
                records, cost.user * 1e6, cost.system * 1e6);
  }
  std::filesystem::remove_all(tmpl);
  return 0;
}
