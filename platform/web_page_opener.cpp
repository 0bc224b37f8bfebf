#include "platform/web_page_opener.h"

#include "platform/child_process.h"
#include "platform/http_get.h"

bool OpenWebPage(std::string_view address, const std::string& opener) {
  if (!IsWebAddress(address)) return false;
  ChildProcessOptions options;
  options.argv = {opener, std::string(address)};
  options.captureOutput = false;
  options.captureError = false;
  options.runsAs = ChildRunsAs::DesktopUser;  // never the browser as root
  ChildProcess child;
  if (child.Start(options) != 0) return false;
  // The opener usually hands the page to a running browser and ends; it is reaped when it does.
  child.Detach();
  return true;
}
