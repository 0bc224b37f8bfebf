/*
 * Pins the exact text shown for sizes, durations and raw bytes, and the result codes and lengths
 * of ReadFileHead. The file cases share one buffer and one length variable, which is capacity on
 * entry and bytes read on return.
 */
#include "services/presentation_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "test_support.h"

TEST(PresentationHelpers, SizesAndDurations) {
  // The unit is chosen before rounding, so 1048575 stays in KB and shows as 1024.00. TB is the
  // largest unit, hence 5120.00 TB. The value just over 4 GiB would show as 100 Bytes if cut to 32
  // bits.
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0 Bytes"},          {1023, "1023 Bytes"},     {1024, "1.00 KB"},
      {1536, "1.50 KB"},       {1048575, "1024.00 KB"},  {int64_t{1} << 30, "1.00 GB"},
      {int64_t{1} << 40, "1.00 TB"}, {-5, "-5 Bytes"},   {(int64_t{1} << 32) + 100, "4.00 GB"},
      {int64_t{5} << 50, "5120.00 TB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatSize(bytes), text) << bytes;
  // At most two units are shown: 3725 seconds is 1 hour, 2 minutes and 5 seconds, and the seconds
  // are dropped.
  const std::pair<int64_t, const char*> durations[] = {
      {59, "59 Sec"},           {3599, "59 Min 59 Sec"}, {3600, "1 Hour 0 Min"},
      {2 * 3600 + 2 * 60 + 2, "2 Hour 2 Min"}, {3725, "1 Hour 2 Min"}, {-7, "-7 Sec"},
      {0, "0 Sec"},
  };
  for (const auto& [seconds, text] : durations) EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

TEST(PresentationHelpers, BytesToText) {
  const uint8_t three[] = {0x61, 0x00, 0x62};
  EXPECT_EQ(BytesToText(three, 3), "a.b\r\n");
  // Byte 0xE9 becomes the two-byte UTF-8 form of the same Latin-1 character. The line break in the
  // data is kept, and the closing one is added after it.
  const uint8_t latin[] = {0x41, 0xE9, 0x0D, 0x0A};
  EXPECT_EQ(BytesToText(latin, 4), "A\u00e9\r\n\r\n");
  EXPECT_EQ(BytesToText(three, 0), "");
  const std::vector<uint8_t> block(1024, 'x');
  EXPECT_EQ(BytesToText(block.data(), 1024), std::string(1024, 'x') + "\r\n");
  // A line break follows each full block of 1024 bytes and the remainder, so exactly 1024 bytes
  // get one break and 1025 get two.
  const std::vector<uint8_t> more(1025, 'y');
  EXPECT_EQ(BytesToText(more.data(), 1025), std::string(1024, 'y') + "\r\ny\r\n");
}

TEST(PresentationHelpers, ReadFileHead) {
  ScratchDir dir;
  uint8_t buffer[64] = {};
  uint32_t length = sizeof buffer;
  EXPECT_EQ(ReadFileHead(dir.File("missing"), buffer, &length), 87);
  // A file that cannot be opened leaves the length untouched, while an empty one sets it to zero.
  EXPECT_EQ(length, sizeof buffer);

  WriteFileBytes(dir.File("empty"), {});
  EXPECT_EQ(ReadFileHead(dir.File("empty"), buffer, &length), 87);
  EXPECT_EQ(length, 0u);

  WriteFileBytes(dir.File("short"), {1, 2, 3, 4, 5});
  // The call on the empty file left zero here, so the capacity has to be set again.
  length = sizeof buffer;
  EXPECT_EQ(ReadFileHead(dir.File("short"), buffer, &length), 0);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(buffer[4], 5);

  // A named pipe in place of a file is refused at once, not waited on.
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  length = sizeof buffer;
  EXPECT_EQ(ReadFileHead(dir.File("pipe"), buffer, &length), 87);

  // A sparse file of 4 GiB + 100 bytes is a big file, not a file of 100 bytes.
  const std::string big = dir.File("big");
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 100), 0);
  close(fd);
  length = sizeof buffer;
  EXPECT_EQ(ReadFileHead(big, buffer, &length), 0);
  EXPECT_EQ(length, sizeof buffer);
}
