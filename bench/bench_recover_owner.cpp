// The output side of a recovery run as root, per file as the run does it: the category folder
// made when missing, the file's name made safe and unique, the file created new, written and
// closed. Into a folder a user owns (the run works there as that user) or into root's own
// folder; the recover aim is the first within 5% of the second. Engines and the source disk are
// left out: they cost the same in both, and the difference would only be diluted.
//
// Usage (as root): bench_recover_owner user|root [files] [parent]
//   files: default 10000 small files; parent: where the scratch folder is made (default ".")
// Prints the seconds of the run's loop; pair two calls with farm-bench --vs for the ratio.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/engine_interface.h"
#include "engine/core/recovery_output.h"
#include "platform/file_identity.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"

namespace {

constexpr uid_t kUser = 65534;
constexpr size_t kFileBytes = 2048;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::string(argv[1]) != "user" && std::string(argv[1]) != "root")) {
    std::fprintf(stderr, "usage: bench_recover_owner user|root [files] [parent]\n");
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "bench_recover_owner: run as root (the run works as the folder's user)\n");
    return 2;
  }
  const bool asUser = std::string(argv[1]) == "user";
  const int files = argc > 2 ? std::atoi(argv[2]) : 10000;
  const std::string parent = std::filesystem::absolute(argc > 3 ? argv[3] : ".").string();
  const std::string target = parent + "/bench-owner-" + std::to_string(::getpid());
  if (::mkdir(target.c_str(), 0755) != 0 || (asUser && ::chown(target.c_str(), kUser, kUser) != 0)) {
    std::perror(target.c_str());
    return 1;
  }
  const std::vector<char> bytes(kFileBytes, 'x');
  FoundFileRecord record {};
  record.size = kFileBytes;
  int failed = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    const OutputRoot root(target, FolderWay(target));
    for (int i = 0; i < files; ++i) {
      OutputFile file;
      RecoveryOutput output;
      std::string path;
      const std::string name = "file" + std::to_string(i) + ".txt";
      if (MakeRecoveryOutput(record, JoinPath(target, "documents"), name, &file, &output, &path) != 0 ||
          file.Write(bytes.data(), bytes.size()) != 0) {
        ++failed;
        continue;
      }
      SettleRecoveryFile(&file, record, false, true);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove_all(target);
  std::printf("mode=%s files=%d failed=%d seconds=%.4f per_file_us=%.2f\n", argv[1], files, failed, seconds,
              seconds * 1e6 / files);
  return failed == 0 ? 0 : 1;
}
