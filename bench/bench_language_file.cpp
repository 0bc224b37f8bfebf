// Loads language files of many sections the way the program does before its first window:
// 20,000 and 80,000 sections and a file of the size limit (4 MiB). Prints the time of each
// load and the ratio of the first two (4 means the cost grows linearly with the sections).
//
// Usage: bench_language_file
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile_file.h"
#include "services/language_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Sections(size_t count, size_t maxBytes) {
  std::string text;
  for (size_t i = 0; i < count && text.size() < maxBytes - 64; ++i)
    text += "[Section" + std::to_string(i) + "]\nkey=text " + std::to_string(i) + "\n";
  return text;
}

double LoadSeconds(const std::filesystem::path& folder, const std::string& text, size_t* sections) {
  std::ofstream(folder / "config.ini") << "[DefaultLanguage]\nDefault=Bench\n";
  std::filesystem::create_directories(folder / "Languages");
  std::ofstream(folder / "Languages" / "Bench.ini", std::ios::binary) << text;
  ProfileFile parsed;
  parsed.Parse(text);
  *sections = parsed.Sections().size();
  const auto start = Clock::now();
  CLanguageManager manager(folder.string() + "/");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (manager.GetSection("Section0")["key"] != "text 0") std::fprintf(stderr, "wrong text\n");
  return seconds;
}

}  // namespace

int main() {
  char scratch[] = "/tmp/bench_language_XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return 1;
  const std::filesystem::path folder(scratch);
  size_t sections = 0;
  double first = 0;
  for (const size_t count : {size_t{20000}, size_t{80000}, SIZE_MAX}) {
    const double seconds = LoadSeconds(folder, Sections(count, ProfileFile::kMaxFileBytes), &sections);
    if (first == 0) first = seconds;
    std::printf("%8zu sections: %.3f s\n", sections, seconds);
    if (count == 80000) std::printf("ratio 80k/20k: %.1f\n", seconds / first);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
