#pragma once
// What the converters share: their time limit, the companion start with its limits, and
// bounded text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/handed_file.h"

// Converter code 87: the document could not be read or the companion gave nothing.
constexpr int32_t kConvertFailed = 87;
// Caps on what one preview reads: a part of a zipped document, a companion's output.
constexpr size_t kMaxPartBytes = 16u << 20;
constexpr size_t kMaxCompanionOutputBytes = 1u << 20;

class ConverterDeadline {
 public:
  explicit ConverterDeadline(int seconds)
      : end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
  bool Passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// A found file from a damaged disk, for a companion to take apart: as root the companion runs
// as an account that owns nothing ("nobody"), so a file crafted to make it misbehave finds
// none of root's files open to it; the found file itself is handed on by descriptor (under its
// own name, which some companions print). 0, or why it cannot be handed on.
int32_t HandToCompanion(const std::string& path, HandedFile& input);

// A companion that reads the found file handed on in `input` (argv names input.ChildPath()):
// standard input from /dev/null, standard error dropped, the converter's time limit and the
// limits for untrusted input.
ChildProcessOptions CompanionOptions(std::vector<std::string> argv, int timeLimitSeconds, const HandedFile& input);

// Runs a text companion (catdoc, xls2csv, catppt) on the file at `path`, given as its last
// argument, and gives its output, capped. False when it could not start, failed, or ran out
// of time.
bool RunTextCompanion(std::vector<std::string> argv, const std::string& path, int timeLimitSeconds,
                      std::string& output);

// The first bytes of a file (fewer when it is shorter).
std::string ReadFileStart(const std::string& path, size_t count);
bool IsReadableFile(const std::string& path);
bool IsZipFile(const std::string& path);
bool IsOleFile(const std::string& path);

// Valid UTF-8: invalid sequences become U+FFFD, NUL bytes become '.'.
std::string CleanText(std::string_view bytes);

// Appends text to out until out holds maxChars characters; false once the limit is reached.
bool AppendLimited(std::string& out, std::string_view text, size_t maxChars, size_t& chars);
