// Runs one scan of an image through the engine factories, the way the program does, and prints
// what it cost and what it found; bench/run_benchmarks.py drives it and compares the lists with
// ground truth and with other recovery tools.
//
// Usage: bench_recovery --image IMG --mode quick|deep [--list FILE] [--recover DIR]
//                       [--data-home DIR] [--types .jpg.png...]
//
// stdout: key=value lines (result, scan_seconds, files, deleted_files, folders, list_seconds,
// recover_seconds, recovered, recover_failed, recovered_bytes, scan_read_bytes (what the scan
// read), peak_rss_kib, scanlog_bytes, record_cap_reached (the cap that cut the scan, or 0)).
// --list: one TAB-separated line per file: engine kind, deleted flag (the files of the quick
// engines, which list only deleted ones, and deleted folders), size, start sector (the first
// sector of the file's data: a carved file's start, a FAT file's first cluster, an NTFS file's
// first run; 0 when it has none), path ("/" separated, from the root; carved files have only
// their name), recovered file ("-" when not recovered).
// --types defaults to every extension of the program's type lists, and ".other".
// --recover: every listed file is recovered into DIR/<n>.dat, one Recover call each.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/factories/engine_factories.h"
#include "engine/core/found_file_record.h"
#include "tests/recover_into_new_output.h"
#include "engine/core/sector_reader.h"
#include "engine/ntfs/ntfs_found_record.h"
#include "engine/structures/ntfs_structures.h"
#include "engine/store/extension_lists.h"
#include "platform/output_file.h"
#include "process_figures.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Every extension of the program's type lists, and the rest: what the program's type tree offers.
std::string DefaultTypes() {
  std::string types;
  for (const char* list : {PICTURE_MASK, AUDIO_MASK, VIDEO_MASK, DOCUMENT_MASK, ARCHIVE_MASK}) {
    const std::string text = list;
    for (size_t at = text.find("*."); at != std::string::npos; at = text.find("*.", at + 2)) {
      const size_t end = text.find('|', at);
      const std::string ext = "." + text.substr(at + 2, end == std::string::npos ? end : end - at - 2);
      if (types.find(ext + ".") == std::string::npos && !(types.size() >= ext.size() &&
          types.compare(types.size() - ext.size(), ext.size(), ext) == 0))
        types += ext;
    }
  }
  return types + ".other";
}

// The first sector of a found file's data on the source: a carved file's own, a FAT file's first
// cluster, an NTFS file's first run (read from its file record). False when it has none.
bool FirstDataSector(DiskHandle* disk, const FoundFileRecord& r, uint64_t* sector) {
  switch (r.engineKind) {
    case kEngineCarving:
      *sector = r.entrySector;
      return true;
    case kEngineQuickFat:
    case kEngineDeepFat:
      if (r.itemId < 2 || r.clusterBytes < 512 || r.clusterBytes == kClusterBytesNone) return false;
      *sector = r.partitionStartSector + r.dataStartSector + uint64_t{r.itemId - 2} * (r.clusterBytes / 512);
      return true;
    case kEngineQuickNtfs:
    case kEngineDeepNtfs: {
      std::vector<uint8_t> record(4096);
      int32_t got = 0;
      if (ReadSectors(disk, record.data(), r.entrySector, 8, 512, &got) != 0 && got < 2) return false;
      record.resize(static_cast<size_t>(got) * 512);
      const uint32_t bytes = DeclaredRecordBytes(record.data(), record.size());
      if (bytes == 0 || bytes > record.size()) return false;
      record.resize(bytes);
      if (ApplyUpdateSequence(record.data(), record.size(), DefaultRecordGeometry(512)) != 0) return false;
      NtfsFoundRecord found;
      if (!ReadFoundRecord(record.data(), record.size(), 0, &found) || found.runs.empty() ||
          found.runs.front().sparse || found.runs.front().lcnOffset <= 0 || r.clusterBytes < 512 ||
          r.clusterBytes == kClusterBytesNone)
        return false;
      *sector = r.partitionStartSector +
                static_cast<uint64_t>(found.runs.front().lcnOffset) * (r.clusterBytes / 512);
      return true;
    }
    default:
      return false;
  }
}

// The quick engines list only deleted files (and the files of deleted folders).
bool ListedAsDeleted(const FoundFileRecord& r) {
  return r.isDeleted != 0 ||
         (r.isFolder == 0 && (r.engineKind == kEngineQuickFat || r.engineKind == kEngineQuickNtfs));
}

struct Options {
  std::string image, mode = "deep", list, recover, dataHome, types = DefaultTypes();
};

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Bytes this process has read so far (its own result files included, a small part).
uint64_t BytesReadSoFar() {
  FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t bytes = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "rchar:", 6) == 0) bytes = std::strtoull(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return bytes;
}

// "\Photos\2023\" (or "Z:\Photos\") to "/Photos/2023/".
std::string SlashPath(const std::string& folderPath) {
  std::string out;
  size_t start = 0;
  if (folderPath.size() >= 2 && folderPath[1] == ':') start = 2;
  for (size_t i = start; i < folderPath.size(); ++i)
    out.push_back(folderPath[i] == '\\' ? '/' : folderPath[i]);
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  if (out.back() != '/') out.push_back('/');
  return out;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--image") o->image = value;
    else if (key == "--mode") o->mode = value;
    else if (key == "--list") o->list = value;
    else if (key == "--recover") o->recover = value;
    else if (key == "--data-home") o->dataHome = value;
    else if (key == "--types") o->types = value;
    else return false;
  }
  return !o->image.empty() && (o->mode == "quick" || o->mode == "deep") && argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) {
    std::fprintf(stderr,
                 "usage: bench_recovery --image IMG --mode quick|deep [--list FILE] "
                 "[--recover DIR] [--data-home DIR] [--types .jpg.png...]\n");
    return 2;
  }
  // XDG_DATA_HOME must be absolute: a relative one is ignored.
  std::string home = opt.dataHome.empty() ? std::string() : fs::absolute(opt.dataHome).string();
  bool ownHome = false;
  if (home.empty()) {
    char tmpl[] = "/tmp/corvbench-home-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    home = tmpl;
    ownHome = true;
  }
  setenv("XDG_DATA_HOME", home.c_str(), 1);

  const auto t0 = Clock::now();
  auto engine = CreateEngineForImage(
      opt.image, 'Z', opt.mode == "quick" ? kScanModeQuick : kScanModeDeep);
  if (!engine) {
    std::printf("result=no-engine\n");
    if (ownHome) fs::remove_all(home);
    return 1;
  }
  const int32_t rc = engine->Scan(nullptr);
  const auto t1 = Clock::now();
  const uint64_t scanReadBytes = BytesReadSoFar();
  const long scanRss = PeakRssKiB();
  const uint64_t scanLogBytes = BytesUnder(home);

  RecordList files;
  engine->GetItemsByType(opt.types, &files);
  uint64_t deleted = 0;
  for (const auto& r : files) deleted += ListedAsDeleted(r);
  const auto t2 = Clock::now();

  FILE* list = opt.list.empty() ? nullptr : std::fopen(opt.list.c_str(), "w");
  // The list's own reads of the source, on a handle of its own (the timed runs have no list).
  DiskHandle source;
  if (list != nullptr) OpenImageFile(&source, opt.image);
  if (!opt.recover.empty()) fs::create_directories(opt.recover);
  // The recover run works below the chosen folder through one descriptor of it, as the
  // program's run does.
  const std::string recoverFolder = opt.recover.empty() ? "" : fs::absolute(opt.recover).string();
  std::optional<OutputRoot> root;
  if (!recoverFolder.empty()) root.emplace(recoverFolder);
  uint64_t recovered = 0, failed = 0, recoveredBytes = 0;
  double recoverSeconds = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const FoundFileRecord& r = files[i];
    std::string path;
    // Paths only for the list: the program asks for a path per row it shows.
    if (list != nullptr && r.engineKind != kEngineCarving) {
      std::string folder;
      engine->GetItemPath(&r, &folder);
      path = SlashPath(folder);
    }
    path += RecordName(r);
    std::string target = "-";
    if (!opt.recover.empty()) {
      // Made as the recover run makes its files, under a name of the bench's own.
      std::string made;
      const auto a = Clock::now();
      const int32_t recoverRc =
          RecoverIntoNewOutput(engine.get(), r, recoverFolder, std::to_string(i) + ".dat", 0, &made);
      recoverSeconds += Seconds(a, Clock::now());
      if (recoverRc == 0) {
        ++recovered;
        recoveredBytes += r.size;
        target = made;
      } else {
        ++failed;
      }
    }
    if (list != nullptr) {
      // Only the list shows it: the timed runs without one leave the source alone.
      uint64_t sector = 0;
      if (!FirstDataSector(&source, r, &sector)) sector = 0;
      std::fprintf(list, "%u\t%u\t%llu\t%llu\t%s\t%s\n", r.engineKind, ListedAsDeleted(r) ? 1u : 0u,
                   static_cast<unsigned long long>(r.size),
                   static_cast<unsigned long long>(sector), path.c_str(), target.c_str());
    }
  }
  if (list != nullptr) std::fclose(list);

  std::printf("result=%d\n", rc);
  std::printf("scan_seconds=%.6f\n", Seconds(t0, t1));
  std::printf("list_seconds=%.6f\n", Seconds(t1, t2));
  std::printf("files=%zu\n", files.size());
  std::printf("deleted_files=%llu\n", static_cast<unsigned long long>(deleted));
  std::printf("items=%llu\n", static_cast<unsigned long long>(engine->GetItemCount()));
  std::printf("record_cap_reached=%u\n", engine->RecordCapReached());
  std::printf("recover_seconds=%.6f\n", recoverSeconds);
  std::printf("recovered=%llu\n", static_cast<unsigned long long>(recovered));
  std::printf("recover_failed=%llu\n", static_cast<unsigned long long>(failed));
  std::printf("recovered_bytes=%llu\n", static_cast<unsigned long long>(recoveredBytes));
  std::printf("scan_read_bytes=%llu\n", static_cast<unsigned long long>(scanReadBytes));
  std::printf("scan_peak_rss_kib=%ld\n", scanRss);
  std::printf("peak_rss_kib=%ld\n", PeakRssKiB());
  std::printf("scanlog_bytes=%llu\n", static_cast<unsigned long long>(scanLogBytes));
  engine.reset();
  if (ownHome) fs::remove_all(home);
  return 0;
}
