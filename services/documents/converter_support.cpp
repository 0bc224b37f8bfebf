/*
 * Runs helper programs on a found file under fixed limits, checks files by their leading bytes,
 * and turns raw bytes into bounded UTF-8. RunTextCompanion shows the order the first part needs:
 * the HandedFile is prepared first, because both the child's path and the descriptors in
 * CompanionOptions are taken from it. The captured output then passes through CleanText.
 */
#include "services/documents/converter_support.h"

#include <fstream>

#include "platform/text_encoding.h"

int32_t HandToCompanion(const std::string& path, HandedFile& input) {
  return input.Prepare(path, ChildRunsAs::Unprivileged, HandedFile::Naming::KeepName);
}

ChildProcessOptions CompanionOptions(std::vector<std::string> argv, int timeLimitSeconds, const HandedFile& input) {
  ChildProcessOptions o;
  o.argv = std::move(argv);
  o.captureOutput = true;
  o.captureError = false;
  o.stdinFromNull = true;
  o.wallClockSeconds = timeLimitSeconds;
  o.limits = UntrustedInputLimits();
  o.trustedProgramOnly = true;
  o.runsAs = ChildRunsAs::Unprivileged;
  o.handOn = input.Descriptors();
  return o;
}

bool RunTextCompanion(std::vector<std::string> argv, const std::string& path, int timeLimitSeconds,
                      std::string& output) {
  HandedFile input;
  if (HandToCompanion(path, input) != 0) return false;
  argv.push_back(input.ChildPath());
  const ChildRunResult r =
      RunChildToEnd(CompanionOptions(std::move(argv), timeLimitSeconds, input), kMaxCompanionOutputBytes);
  // On a failure `output` keeps what it held; text read before a timeout or a bad exit is dropped.
  if (r.startError != 0 || r.timedOut || r.exitCode != 0) return false;
  output = CleanText(r.output);
  return true;
}

std::string ReadFileStart(const std::string& path, size_t count) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes(count, '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(count));
  // A file that cannot be opened gives a count of 0, so the result is empty and the signature
  // checks below fail.
  bytes.resize(static_cast<size_t>(f.gcount()));
  return bytes;
}

bool IsReadableFile(const std::string& path) { return std::ifstream(path, std::ios::binary).is_open(); }

bool IsZipFile(const std::string& path) { return ReadFileStart(path, 4) == std::string("PK\3\4", 4); }

bool IsOleFile(const std::string& path) {
  return ReadFileStart(path, 8) == std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

std::string CleanText(std::string_view bytes) {
  std::string text(bytes);
  for (char& c : text) {
    // Done before the check below because NUL is valid UTF-8 and would pass it.
    if (c == '\0') c = '.';
  }
  if (IsValidUtf8(text)) return text;
  return Utf16ToUtf8(Utf8ToUtf16(text));
}

bool AppendLimited(std::string& out, std::string_view text, size_t maxChars, size_t& chars) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Only bytes that are not of the form 10xxxxxx count, so a two-byte "é" is one character and
    // the cut never falls inside it. `chars` carries the count from call to call.
    if ((c & 0xC0) != 0x80) {  // a character starts here
      if (chars == maxChars) return false;
      ++chars;
    }
    out.push_back(text[i]);
  }
  return chars < maxChars;
}
