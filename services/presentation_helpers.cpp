/*
 * Turns sizes, durations, counts and raw bytes into text for display, and reads the start of a
 * file for the preview. The size and duration texts go through FormatText, while the byte dump and
 * the digit grouping build their results directly.
 */
#include "services/presentation_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/disk_queries.h"
#include "platform/win_error.h"
#include "services/text_format.h"

std::string FormatSize(int64_t bytes) {
  constexpr int64_t kKilo = 1024;
  constexpr int64_t kMega = kKilo * 1024;
  constexpr int64_t kGiga = kMega * 1024;
  constexpr int64_t kTera = kGiga * 1024;
  const auto scaled = [bytes](int64_t unit, const char* name) {
    return FormatText("%.2f", {static_cast<double>(bytes) / static_cast<double>(unit)}) + name;
  };
  // The unit is chosen before rounding: 1536 gives "1.50 KB", but 1048575 is still below a
  // megabyte and gives "1024.00 KB".
  if (bytes >= kTera) return scaled(kTera, " TB");
  if (bytes >= kGiga) return scaled(kGiga, " GB");
  if (bytes >= kMega) return scaled(kMega, " MB");
  if (bytes >= kKilo) return scaled(kKilo, " KB");
  return std::to_string(static_cast<int32_t>(bytes)) + " Bytes";
}

std::string FormatDuration(int64_t seconds) {
  // The smaller rest is dropped, not rounded: 3725 seconds give "1 Hour 2 Min".
  if (seconds >= 3600) return FormatText("%d Hour %d Min", {seconds / 3600, (seconds % 3600) / 60});
  if (seconds >= 60) return FormatText("%d Min %d Sec", {seconds / 60, seconds % 60});
  return FormatText("%d Sec", {static_cast<int32_t>(seconds)});
}

std::string BytesToText(const uint8_t* bytes, int32_t count) {
  std::string text;
  if (!bytes || count <= 0) return text;
  // Room for the worst case, two UTF-8 bytes for each input byte plus the line ends.
  text.reserve(static_cast<size_t>(count) * 2 + (static_cast<size_t>(count) / 1024 + 1) * 2);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    if (byte == 0) {
      text += '.';
    } else if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      // Latin-1 codes equal the Unicode ones, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3
      // 0xA9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
    if ((i + 1) % 1024 == 0) text += "\r\n";
  }
  if (count % 1024 != 0) text += "\r\n";
  return text;
}

int32_t ReadFileHead(const std::string& path, uint8_t* buffer, uint32_t* length) {
  if (!buffer || !length) return winerr::kInvalidParameter;
  // Non-blocking open: a named pipe in place of a file must not hang the preview.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return winerr::kInvalidParameter;
  // The opened descriptor is checked, not the path, so the answer holds for the very file that is
  // read.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    ::close(fd);
    *length = 0;
    return winerr::kInvalidParameter;
  }
  // The whole 64-bit size decides; a file of 4 GiB + 100 bytes is not a 100-byte file.
  const uint32_t wanted =
      static_cast<uint32_t>(std::min<uint64_t>(*length, static_cast<uint64_t>(info.st_size)));
  // Counted apart from *length, so that a failed read leaves the caller's value alone.
  uint32_t got = 0;
  const int32_t result = ReadFileChunked(wanted, fd, buffer, &got);
  if (result == winerr::kSuccess) *length = got;
  ::close(fd);
  return result;
}

std::string GroupedDigits(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the number of digits still to come is a multiple of three: 1234567 gets
    // one before the 2 and one before the 5.
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}
