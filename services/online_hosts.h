#pragma once
// Where the program's few web requests go: the web host (settings document, help pages) and
// the tools host (install notice, inhibit file), both settings of the section "Online" of the
// program folder's config.ini. An empty or non-http(s) host means that nothing is sent there.
#include <string>

struct OnlineHosts {
  std::string webHost;    // "https://host" without a trailing "/", or empty
  std::string toolsHost;  // likewise; empty unless the user's config.ini names one
  long connectTimeoutSeconds = 3;
  long totalTimeoutSeconds = 8;
};

// Every request of the program introduces itself with this user agent.
inline constexpr const char* kOnlineUserAgent = "codegurubrowser1.0";

OnlineHosts ReadOnlineHosts(const std::string& configIniPath);
// The hosts of the program folder's config.ini, read once.
const OnlineHosts& ProgramOnlineHosts();
