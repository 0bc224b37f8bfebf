/*
 * Hands addresses to OpenWebPage with a shell script as the opener, and judges by the record the
 * script leaves what was started, with which arguments and as which user.
 */
#include "platform/web_page_opener.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_account.h"
#include "test_support.h"

// As root the opener runs as the desktop user (one made for the test, who owns the folder);
// with none, nothing starts.
TEST(WebPageOpener, HandsOnOnlyWebAddressesAsOneArgument) {
  ScratchDir dir;
  TestAccount account(dir.File("home"));
  const bool root = geteuid() == 0;
  if (root && !account.made()) GTEST_SKIP() << "no test account could be made";
  const ScopedDesktopUser desktop(account.uid());
  if (root) {
    // The script runs as the account and writes its record here, which a folder still owned by
    // root would not let it do.
    ASSERT_EQ(chown(dir.path().c_str(), account.uid(), account.gid()), 0);
  }
  const std::string opener = dir.File("opener");
  const std::string record = dir.File("record");
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$1\" \"$(id -u)\" > '" << record
                        << ".tmp'\nmv '" << record << ".tmp' '" << record << "'\n";
  ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
  if (root) {
    const ScopedDesktopUser none(0);
    EXPECT_FALSE(OpenWebPage("https://host.example/", opener));
  }

  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "-new-window", "https://a b"}) {
    EXPECT_FALSE(OpenWebPage(refused, opener)) << refused;
  }
  // Had a shell read this address, it would split at ; and & and run id. The script quotes "$1",
  // so the record shows the argument exactly as it arrived.
  const std::string address = "https://host.example/a;b&c=$(id)`id`'\"";
  // The opener runs detached: its record is moved into place whole, which inotify reports.
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch has to stand before the opener starts: a rename that came first would go unseen, and
  // poll would wait its full 60 seconds.
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_TO), 0);
  ASSERT_TRUE(OpenWebPage(address, opener));
  pollfd moved{watch, POLLIN, 0};
  EXPECT_EQ(poll(&moved, 1, 60000), 1);
  close(watch);
  std::string seen;
  {
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    seen = text.str();
  }
  // The leading 1 is the script's argument count: the address was not split.
  EXPECT_EQ(seen, "1|" + address + "|" + std::to_string(root ? account.uid() : getuid()));
  EXPECT_FALSE(OpenWebPage("https://host.example/", dir.File("no-such-opener")));
}
