/*
 * Checks the install ping against a loopback server. SendInstallPing sends without leaving the
 * used marker, while SendInstallPingOnce sends only when the marker is absent and makes it even if
 * the request fails. Each case works in its own ScopedDataHome, so the marker starts out absent,
 * and then looks at the marker and, where it matters, the request count.
 */
#include "services/install_ping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "loopback_http_server.h"
#include "platform/data_folder.h"
#include "test_support.h"

namespace {

constexpr const char* kPing = "/tools/install.php?product=1002&version=7.3";

OnlineHosts ToolsHostOf(const LoopbackHttpServer& tools) {
  OnlineHosts hosts;
  hosts.toolsHost = tools.Url();
  // These one second limits keep the silent host case below its bound of three seconds.
  hosts.connectTimeoutSeconds = 1;
  hosts.totalTimeoutSeconds = 1;
  return hosts;
}

}  // namespace

TEST(InstallPing, SentOnceThenTheMarkerStopsIt) {
  ScopedDataHome home;
  LoopbackHttpServer tools;
  tools.Route(kPing, LoopbackHttpServer::Ok("thanks"));
  EXPECT_FALSE(IsUsedMarkerPresent());
  EXPECT_EQ(SendInstallPing(ToolsHostOf(tools)), 0);
  EXPECT_EQ(tools.LastUserAgent(), "codegurubrowser1.0");

  SendInstallPingOnce(ToolsHostOf(tools));
  // Two requests: the direct call above left no marker, so the first Once call still sent its own.
  EXPECT_EQ(tools.Requests(kPing), 2);
  EXPECT_EQ(UsedMarkerPath(), home.path() + "/CorvFileRecovery/Used");
  struct stat marker {}, folder {};
  ASSERT_EQ(stat(UsedMarkerPath().c_str(), &marker), 0);
  EXPECT_EQ(marker.st_size, 0);
  ASSERT_EQ(stat(GetDataFolder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  SendInstallPingOnce(ToolsHostOf(tools));
  EXPECT_EQ(tools.Requests(kPing), 2);

  ASSERT_EQ(unlink(UsedMarkerPath().c_str()), 0);
  SendInstallPingOnce(ToolsHostOf(tools));
  EXPECT_EQ(tools.Requests(kPing), 3);
  EXPECT_TRUE(IsUsedMarkerPresent());
}

TEST(InstallPing, NoToolsHostSendsNothingButMakesTheMarker) {
  ScopedDataHome home;
  SendInstallPingOnce(OnlineHosts());
  EXPECT_TRUE(IsUsedMarkerPresent());
}

TEST(InstallPing, FailedOrSilentHostStillMakesTheMarkerInTime) {
  {
    ScopedDataHome home;
    LoopbackHttpServer tools;
    // An empty reply with silent set: the server accepts and never answers, so the client's own
    // timeout has to end the call.
    tools.Route(kPing, {"", true});
    const auto start = std::chrono::steady_clock::now();
    SendInstallPingOnce(ToolsHostOf(tools));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(IsUsedMarkerPresent());
  }
  {
    ScopedDataHome home;
    OnlineHosts hosts;
    {
      // Destroyed at the end of this block, so hosts keeps the address of a port that this server
      // no longer listens on.
      LoopbackHttpServer gone;
      hosts = ToolsHostOf(gone);
    }
    EXPECT_NE(SendInstallPing(hosts), 0);
    SendInstallPingOnce(hosts);
    EXPECT_TRUE(IsUsedMarkerPresent());
  }
}
