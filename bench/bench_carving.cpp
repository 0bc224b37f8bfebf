// Throughput of the carving paths that a deep scan runs on every sector: the per-sector carve
// step on free space (zeros), on random data and on text-like data; the stop test of the
// read-on rules (the whole table plus the metadata test on every sector); and a long read-on
// from an image file. Prints MB/s of each, for comparison with the speed of the disk swept
// (about 500 MB/s for a SATA SSD, 2000-7000 MB/s for NVMe).
//
// Usage: bench_carving [MiB]   (data per measurement; default 256)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/carving/carve_context.h"
#include "engine/carving/carve_core.h"
#include "engine/carving/file_type_table.h"
#include "engine/carving/length_rules.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kSector = 512;

double MBps(size_t bytes, Clock::time_point a, Clock::time_point b) {
  return bytes / 1e6 / std::chrono::duration<double>(b - a).count();
}

std::vector<uint8_t> Data(size_t bytes, int kind) {
  std::vector<uint8_t> v(bytes, 0);
  std::mt19937 rng(7);
  if (kind == 1)
    for (auto& b : v) b = static_cast<uint8_t>(rng());
  if (kind == 2) {
    const char* words = "the quick brown fox jumps over the lazy dog PK MZ RIFF ID3 \r\n";
    const size_t n = std::char_traits<char>::length(words);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(words[(i * 7 + rng() % 5) % n]);
  }
  return v;
}

void BenchCarveStep(const char* what, const std::vector<uint8_t>& data) {
  CarvedFile carved;
  CarveCandidate candidate;
  candidate.sectorSize = kSector;
  candidate.byteCount = kSector;
  candidate.totalSectors = data.size() / kSector;
  size_t hits = 0;
  const auto t0 = Clock::now();
  for (size_t s = 0; s < data.size() / kSector; ++s) {
    candidate.bytes = &data[s * kSector];
    candidate.startSector = candidate.sectorsDone = s;
    if (CarveBuffer(candidate, &carved) == 0) ++hits;
  }
  const auto t1 = Clock::now();
  std::printf("carve step, %-12s %8.0f MB/s  (%zu hits)\n", what, MBps(data.size(), t0, t1), hits);
}

void BenchStopTest(const char* what, const std::vector<uint8_t>& data, uint32_t mode) {
  CarveContext& ctx = GetCarveContext();
  ctx.sectorSize = kSector;
  ctx.disk = nullptr;
  const auto t0 = Clock::now();
  size_t stops = 0;
  for (size_t at = 0; at + 65536 <= data.size(); at += 65536) {
    const SectorClass c = ClassifySectors(&data[at], 65536, at / kSector, mode);
    if (c.sector < 128) ++stops;
  }
  const auto t1 = Clock::now();
  std::printf("stop test %s, %-12s %8.0f MB/s  (%zu chunks with a stop)\n",
              (mode & kClassifyByWalk) ? "(row walk)" : "(fast)    ", what, MBps(data.size(), t0, t1), stops);
}

void BenchReadOn(size_t bytes) {
  const std::string path = "/tmp/bench_carving_" + std::to_string(getpid()) + ".img";
  {
    const std::vector<uint8_t> data = Data(bytes, 1);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  DiskHandle disk;
  if (OpenImageFile(&disk, path) != 0) return;
  CarveContext& ctx = GetCarveContext();
  ctx.disk = &disk;
  ctx.sectorSize = kSector;
  ctx.startSector = ctx.currentSector = 0;
  ctx.endSector = 0;
  CarveReadBuffer();
  std::vector<uint8_t> first(kSector, 0x11);
  const auto t0 = Clock::now();
  const uint64_t length = GetLengthUntilNextFile6G(first.data(), kSector);
  const auto t1 = Clock::now();
  std::printf("read-on until next file (image in page cache)  %8.0f MB/s  (%llu bytes)\n",
              MBps(length, t0, t1), static_cast<unsigned long long>(length));
  CloseDisk(&disk);
  unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const size_t bytes = mib << 20;
  const std::vector<uint8_t> zeros = Data(bytes, 0), random = Data(bytes, 1), text = Data(bytes, 2);
  BenchCarveStep("zeros", zeros);
  BenchCarveStep("random", random);
  BenchCarveStep("text", text);
  for (uint32_t mode : {0u, static_cast<uint32_t>(kClassifyByWalk)}) {
    BenchStopTest("zeros", zeros, mode);
    BenchStopTest("random", random, mode);
    BenchStopTest("text", text, mode);
  }
  BenchReadOn(bytes);
  return 0;
}
