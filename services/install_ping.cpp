#include "services/install_ping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_folder.h"
#include "platform/http_get.h"
#include "platform/win_error.h"
#include "platform/writable_file.h"

namespace {

// Running as root for a desktop user: hand what we made to the owner of the data home.
void GiveToDataHomeOwner(int fd) {
  if (::geteuid() != 0) return;
  struct stat home {};
  if (::stat(GetDataHome().c_str(), &home) != 0 || home.st_uid == 0) return;
  if (::fchown(fd, home.st_uid, home.st_gid) != 0) return;  // best effort
}

}  // namespace

std::string UsedMarkerPath() { return GetDataFolder() + "/Used"; }

bool IsUsedMarkerPresent() {
  struct stat info {};
  return ::lstat(UsedMarkerPath().c_str(), &info) == 0;
}

int32_t CreateUsedMarker() {
  const std::string folder = GetDataFolder();
  struct stat info {};
  const bool made = ::lstat(folder.c_str(), &info) != 0;
  int32_t error = winerr::kSuccess;
  if (const int fd = OpenOwnFolder(folder, true, &error); fd >= 0) {
    if (made) GiveToDataHomeOwner(fd);
    ::close(fd);
  }
  WritableFile marker;
  if (marker.CreateNew(UsedMarkerPath()) == winerr::kSuccess) GiveToDataHomeOwner(marker.fd());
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
