#include "services/install_ping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_folder.h"
#include "platform/http_get.h"
#include "platform/win_error.h"

namespace {

// Running as root for a desktop user: hand what we made to the owner of the data home.
void GiveToDataHomeOwner(const std::string& path) {
  if (::geteuid() != 0) return;
  struct stat home {};
  if (::stat(GetDataHome().c_str(), &home) != 0 || home.st_uid == 0) return;
  if (::lchown(path.c_str(), home.st_uid, home.st_gid) != 0) return;  // best effort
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
  if (::stat(folder.c_str(), &info) != 0 && CreateFolderWithParents(folder) == winerr::kSuccess) {
    GiveToDataHomeOwner(folder);
  }
  const int fd = ::open(UsedMarkerPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    GiveToDataHomeOwner(UsedMarkerPath());
  }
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
