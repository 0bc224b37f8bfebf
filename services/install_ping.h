#pragma once
// The first-use notice: the data folder's empty marker file "Used" tells that the install ping
// was already sent from this user's profile. The ping goes to the tools host only when one is
// set; the marker is made whether or not it was sent or answered, so it is never retried.
#include <cstdint>
#include <string>

#include "services/online_hosts.h"

inline constexpr const char* kInstallPingPath = "/tools/install.php?product=1002&version=7.3";

// <data folder>/Used.
std::string UsedMarkerPath();
bool IsUsedMarkerPresent();
// Makes the data folder (0700) and the empty marker when they are missing. When the program runs
// as root for a desktop user, the folder and marker are given to the owner of the data home,
// so that the user can delete them. 0 always, as callers expect; a failure leaves no marker.
int32_t CreateUsedMarker();
// One GET of the ping address on the tools host, bounded by the hosts' timeouts; the body is
// not kept. 0 when an answer with a Content-Length came, else the error (kInvalidUrl without a
// tools host: nothing is sent).
int32_t SendInstallPing(const OnlineHosts& hosts);
// What a scan window does when it opens: when the marker is missing, the ping and then the
// marker.
void SendInstallPingOnce(const OnlineHosts& hosts);
