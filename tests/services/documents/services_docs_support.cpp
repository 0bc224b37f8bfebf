/*
 * Gives the document tests a temporary folder, small file helpers and a way to run outside
 * programs as children. A TempFolder makes its folder when constructed and deletes it when
 * destroyed, so paths built from it are good only while it lives. RunTool tells of a failed run by
 * its return value and a line on stderr, whereas TempFolder's constructor throws.
 */
#include "services_docs_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "tests/test_support.h"
#include "platform/child_process.h"

// Made before main: the players' sound client keeps its runtime files in a folder of the test
// process, not in the user's config home or /tmp.
static const ScopedUserFolders kUserFolders;

TempFolder::TempFolder() {
  // mkdtemp overwrites the six X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/corv-docs-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // With an error code remove_all does not throw on filesystem errors; an exception leaving a
  // destructor would end the test process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::Subfolder(const std::string& name) const {
  const std::string folder = path_ + "/" + name + "/";
  std::filesystem::create_directories(folder);
  return folder;
}

bool RunTool(std::vector<std::string> argv, const std::string& workingDir) {
  // A bare name is tried in the three folders in turn; one with a slash, or found nowhere, goes on
  // unchanged.
  if (!argv.empty() && argv[0].find('/') == std::string::npos) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
      if (::access((dir + argv[0]).c_str(), X_OK) == 0) {
        argv[0] = dir + argv[0];
        break;
      }
    }
  }
  ChildProcessOptions o;
  o.argv = std::move(argv);
  o.workingDir = workingDir;
  o.wallClockSeconds = 120;
  const ChildRunResult r = RunChildToEnd(o, 1 << 20);
  if (r.startError != 0 || r.exitCode != 0) {
    std::cerr << o.argv[0] << " failed (" << r.startError << ", " << r.exitCode << "): " << r.error << "\n";
    return false;
  }
  return true;
}

std::string BuiltProgramFolder() { return std::string(CORV_PROGRAM_DIR) + "/"; }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

#include <sys/stat.h>

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}
