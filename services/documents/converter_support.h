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

// A companion that reads a found file: argv as given, standard input from /dev/null, standard
// error dropped, the converter's time limit and the limits for untrusted input.
ChildProcessOptions CompanionOptions(std::vector<std::string> argv, int timeLimitSeconds);

// Runs a text companion (catdoc, xls2csv, catppt) and gives its output, capped. False when it
// could not start, failed, or ran out of time.
bool RunTextCompanion(std::vector<std::string> argv, int timeLimitSeconds, std::string& output);

// The first bytes of a file (fewer when it is shorter).
std::string ReadFileStart(const std::string& path, size_t count);
bool IsReadableFile(const std::string& path);
bool IsZipFile(const std::string& path);
bool IsOleFile(const std::string& path);

// Valid UTF-8: invalid sequences become U+FFFD, NUL bytes become '.'.
std::string CleanText(std::string_view bytes);

// Appends text to out until out holds maxChars characters; false once the limit is reached.
bool AppendLimited(std::string& out, std::string_view text, size_t maxChars, size_t& chars);
