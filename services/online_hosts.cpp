/*
 * Turns the section "Online" of a config.ini into the hosts and time limits for the web requests,
 * checking each value as it is read. The program's own set is read on first use and then kept, so
 * a later edit of the file does not reach the running process.
 */
#include "services/online_hosts.h"

#include <algorithm>
#include <charconv>

#include "platform/http_get.h"
#include "platform/profile_file.h"
#include "services/path_helpers.h"

namespace {

std::string HostSetting(const ProfileFile& config, const char* key) {
  std::string host = config.GetValue("Online", key).value_or("");
  while (!host.empty() && host.back() == '/') host.pop_back();
  return IsWebAddress(host) ? host : std::string();
}

long SecondsSetting(const ProfileFile& config, const char* key, long fallback) {
  const std::string text = config.GetValue("Online", key).value_or("");
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "5s", an empty text or an overflowing value gives the
  // fallback, while "0" becomes 1 and "45" becomes 30.
  if (error != std::errc() || end != text.data() + text.size()) return fallback;
  return std::clamp(value, 1L, 30L);  // short: the requests run while a window waits
}

}  // namespace

OnlineHosts ReadOnlineHosts(const std::string& configIniPath) {
  ProfileFile config;
  config.Load(configIniPath);
  OnlineHosts hosts;
  hosts.webHost = HostSetting(config, "WebHost");
  hosts.toolsHost = HostSetting(config, "ToolsHost");
  hosts.connectTimeoutSeconds = SecondsSetting(config, "ConnectTimeoutSeconds", hosts.connectTimeoutSeconds);
  hosts.totalTimeoutSeconds = SecondsSetting(config, "TotalTimeoutSeconds", hosts.totalTimeoutSeconds);
  return hosts;
}

const OnlineHosts& ProgramOnlineHosts() {
  static const OnlineHosts hosts = [] {
    const std::string folder = GetProgramFolder();
    return folder.empty() ? OnlineHosts() : ReadOnlineHosts(folder + "config.ini");
  }();
  return hosts;
}
