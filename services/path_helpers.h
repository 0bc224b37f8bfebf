#pragma once
// Splitting program-made paths, and the folder the program file lies in (beside it: config.ini,
// the language files and the companion programs). Paths are UTF-8; results use "/".
#include <string>
#include <string_view>

// The folder of the running program file (/proc/self/exe, symbolic links resolved), with "/"
// separators and a trailing "/"; worked out once per process and never cut to a fixed length.
// Empty when it cannot be resolved: callers then start no companion and read no file from it.
std::string GetProgramFolder();

// Every "\" turned into "/", then everything up to and including the last "/"; the whole
// converted path when it holds no "/"; empty for an empty path.
std::string GetPathFolder(std::string_view path);
// Every "\" turned into "/", then everything after the last "/"; the whole converted path when
// it holds no "/".
std::string GetPathFileName(std::string_view path);
// Everything after the last "." of the path as given (no separator conversion); empty when there
// is no ".". Callers pass bare file names.
std::string GetPathExtension(std::string_view path);
