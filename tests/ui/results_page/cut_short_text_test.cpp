// The texts of a file cut short by a stop give its byte counts in groups of three digits, as a
// person reads them, whatever the number of digits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ui/recover/recover_process_wnd.h"

namespace {

TEST(CutShortText, ByteCountsAreGroupedByThousands) {
  struct Case {
    uint64_t value;
    const char* grouped;
  };
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},                   // 3 digits: no separator
      {1000, "1,000"},
      {65536, "65,536"},
      {100000, "100,000"},            // 6 digits: one
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {123456789, "123,456,789"},     // 9 digits: two, none in front
      {999999999, "999,999,999"},
      {2147483648ull, "2,147,483,648"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(GroupedDigits(c.value), c.grouped);
  }
}

// The detail row and the heading put the grouped counts where the text's placeholders are.
TEST(CutShortText, TheRowAndTheHeadingCarryTheGroupedCounts) {
  struct Case {
    uint64_t written, size;
    const char* status;
  };
  const Case cases[] = {
      {512, 999, "Stopped: cut short at 512 of 999 bytes"},
      {100000, 999999, "Stopped: cut short at 100,000 of 999,999 bytes"},
      {123456789, 2147483648ull, "Stopped: cut short at 123,456,789 of 2,147,483,648 bytes"},
  };
  const LanguageTexts shipped;  // the built-in texts
  const LanguageTexts own{{"CutShortStatus", "%s/%s"}, {"CutShortDescription", "[%s|%s]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    RecoverCutShort file;
    file.path = "/t/video/a.mp4";
    file.written = c.written;
    file.size = c.size;
    EXPECT_EQ(RecoverCutShortStatus(file, shipped), c.status);
    const std::string written = GroupedDigits(c.written), size = GroupedDigits(c.size);
    EXPECT_EQ(RecoverCutShortStatus(file, own), written + "/" + size);
    RecoverRunSummary run;
    run.cutShort = file;
    run.total = 3;
    EXPECT_EQ(RecoverStopTexts(run, own).description, "[" + written + "|" + size + "]\n" + file.path);
    EXPECT_NE(RecoverStopTexts(run, shipped).description.find(" " + written + " of " + size + " bytes"),
              std::string::npos);
    // The files the stop left: how many of the checked ones, the first by name; one in its own words.
    run.notRecovered = 2;
    run.firstNotRecovered = "a.mp4";
    LanguageTexts counted = own;
    counted["NotRecoveredDescription"] = "<%d|%d|%s>";
    counted["NotRecoveredDescriptionOne"] = "<one %d|%d|%s>";
    EXPECT_EQ(RecoverStopTexts(run, counted).description,
              "[" + written + "|" + size + "]\n" + file.path + "\n<2|3|a.mp4>");
    run.notRecovered = 1;
    EXPECT_EQ(RecoverStopTexts(run, counted).description,
              "[" + written + "|" + size + "]\n" + file.path + "\n<one 1|3|a.mp4>");
    EXPECT_NE(RecoverStopTexts(run, shipped).description.find("1 of the 3 checked files"), std::string::npos);
  }
}

}  // namespace
