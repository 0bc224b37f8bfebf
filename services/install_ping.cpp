/*
 * Sends one install ping per data folder, using a marker file as the memory of it.
 * SendInstallPingOnce checks the marker, pings, then creates the marker without looking at the
 * ping's result, so an unreachable host does not cause another try at the next start.
 */
#include "services/install_ping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_folder.h"
#include "platform/http_get.h"
#include "platform/win_error.h"
#include "platform/writable_file.h"

std::string UsedMarkerPath() { return GetDataFolder() + "/Used"; }

bool IsUsedMarkerPresent() {
  struct stat info {};
  // lstat does not follow links, so even a dangling link under this name counts as the marker.
  return ::lstat(UsedMarkerPath().c_str(), &info) == 0;
}

int32_t CreateUsedMarker() {
  // Run as root the data folder is root's own (see GetDataHome): nothing is handed to a user.
  int32_t error = winerr::kSuccess;
  // Opened only to make sure the folder exists before the marker goes in; the descriptor itself is
  // not needed.
  if (const int fd = OpenOwnFolder(GetDataFolder(), true, &error); fd >= 0) ::close(fd);
  WritableFile marker;
  marker.CreateNew(UsedMarkerPath());
  return winerr::kSuccess;
}

int32_t SendInstallPing(const OnlineHosts& hosts) {
  if (hosts.toolsHost.empty()) return httperr::kInvalidUrl;
  HttpGetRequest request;
  request.url = hosts.toolsHost + kInstallPingPath;
  request.userAgent = kOnlineUserAgent;
  request.readBody = false;
  request.maxBodyBytes = 64 * 1024;
  request.connectTimeoutSeconds = hosts.connectTimeoutSeconds;
  request.totalTimeoutSeconds = hosts.totalTimeoutSeconds;
  HttpGetResult answer;
  const int32_t result = HttpGet(request, &answer);
  if (result != 0) return result;
  return answer.hasContentLength ? 0 : httperr::kInvalidServerResponse;
}

void SendInstallPingOnce(const OnlineHosts& hosts) {
  if (IsUsedMarkerPresent()) return;
  SendInstallPing(hosts);
  CreateUsedMarker();
}
