/*
 * Checks that OpenWebPage refuses unsuitable addresses and passes a good one unchanged to the
 * opener program, using a small shell script that records its arguments.
 */
#include "platform/web_page_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.h"

TEST(WebPageOpener, HandsOnOnlyWebAddressesAsOneArgument) {
  ScratchDir dir;
  const std::string opener = dir.File("opener");
  const std::string record = dir.File("record");
  // The script writes to a second name and then renames it, so the polling loop below cannot read
  // a half-written record.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record << ".tmp'\nmv '" << record
                        << ".tmp' '" << record << "'\n";
  ASSERT_EQ(chmod(opener.c_str(), 0700), 0);

  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "-new-window", "https://a b"}) {
    EXPECT_FALSE(OpenWebPage(refused, opener)) << refused;
  }
  // Full of shell characters: had a shell seen it, the argument count or text would differ.
  const std::string address = "https://host.example/a;b&c=$(id)`id`'\"";
  ASSERT_TRUE(OpenWebPage(address, opener));
  std::string seen;
  // The opener may finish after the call returns, so this waits up to 100 times 50 ms, five
  // seconds.
  for (int i = 0; i < 100 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    seen = text.str();
  }
  EXPECT_EQ(seen, "1|" + address);
  EXPECT_FALSE(OpenWebPage("https://host.example/", dir.File("no-such-opener")));
}
