#pragma once
// Helpers of the document and companion tests: a private temporary folder and real encoders run
// as children.
#include <string>
#include <vector>

#include "zip_writer.h"

// A fresh folder under /tmp, removed with everything in it at the end of the scope.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // A folder inside, made when missing, with a trailing "/".
  std::string Subfolder(const std::string& name) const;

 private:
  std::string path_;
};

// Runs an encoder to its end (argv[0] found in /usr/bin or /bin); true when it exited with 0.
bool RunTool(std::vector<std::string> argv, const std::string& workingDir = {});

// The program folder of this build, with a trailing "/".
std::string BuiltProgramFolder();

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadWholeFile(const std::string& path);


// Writes an executable shell script (a stand-in companion).
void WriteScript(const std::string& path, const std::string& body);
