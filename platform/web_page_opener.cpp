#include "platform/web_page_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/http_get.h"

extern char** environ;

bool OpenWebPage(std::string_view address, const std::string& opener) {
  if (!IsWebAddress(address)) return false;
  std::string program = opener;
  std::string argument(address);
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  // The opener usually hands the page to a running browser and ends; reap it when it does.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}
