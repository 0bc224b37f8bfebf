#pragma once
// What the tests need of each file system the program reads, one row per row of
// FileSystems(): its images made by real tools (and the file-system name their .info gives),
// the images the damage campaign damages, and its fuzz targets (fuzz/<target>_fuzz.cpp, seeds
// in fuzz/corpus/<target>/, which scripts/run-fuzz.sh hands every target). The checks in
// tests/engine/core/file_system_recognition_test.cpp fail by row where one of them is missing.
#include <string>
#include <utility>
#include <vector>

#include "engine/core/file_system_recognition.h"

struct FileSystemCase {
  RecognizedFileSystem kind = RecognizedFileSystem::kUnknown;
  const char* name = "";  // for messages
  std::vector<std::string> images;
  // Images of the damage campaign with their file system's name as DamageNames takes it.
  std::vector<std::pair<std::string, std::string>> campaignImages;
  std::vector<std::string> fuzzTargets;
};

const std::vector<FileSystemCase>& FileSystemCases();
