#pragma once
// Opens a web page in the desktop's browser. Only http and https addresses are handed on, as
// one argument of the opener program, started like every companion (platform/child_process:
// its full path, never a shell or a PATH search, standard input from /dev/null, none of our
// descriptors; as root, as the desktop user, and with none not at all); the opener is not
// waited for.
#include <string>
#include <string_view>

// false when the address is not an http(s) address or the opener could not be started.
bool OpenWebPage(std::string_view address, const std::string& opener = "/usr/bin/xdg-open");
