#pragma once
// Numbers and bytes as the texts the windows show: sizes, durations, a printable dump of raw
// bytes, and the first bytes of a file for the preview.
#include <cstdint>
#include <string>

// "0 Bytes" ... "1023 Bytes", "1.50 KB", "1024.00 KB", "1.00 GB", "1.00 TB" (two decimals,
// units of 1024). A negative count is shown in bytes.
std::string FormatSize(int64_t bytes);

// A count as a person reads it, its digits grouped by thousands: 2,000,000,000.
std::string GroupedDigits(uint64_t value);

// "%d Hour %d Min" from an hour on, "%d Min %d Sec" from a minute on, else "%d Sec".
std::string FormatDuration(int64_t seconds);

// The bytes read as Latin-1, a zero byte shown as '.', a "\r\n" after every 1024 bytes and one
// at the end unless the last line already ended there. Empty input gives an empty text.
std::string BytesToText(const uint8_t* bytes, int32_t count);

// Reads the first bytes of a file into buffer: *length is the buffer's capacity on entry and
// the number of bytes read on success. 87 when the file cannot be opened or is empty (then
// *length is 0), 30 when a read fails; *length is left as it was on other failures.
int32_t ReadFileHead(const std::string& path, uint8_t* buffer, uint32_t* length);
