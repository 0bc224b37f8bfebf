#pragma once
// The account a child process runs as. Started with root rights (to read raw disks), the
// program starts nothing with them that does not need them: what the windows start for the
// person (file manager, browser, media players) runs as the desktop user, and the companions
// that take apart files from a damaged disk as an account that owns nothing.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class ChildRunsAs {
  Caller,        // our own ids
  DesktopUser,   // as root: the user who started us (PKEXEC_UID, then SUDO_UID); never root
  Unprivileged,  // as root: "nobody"
};

struct ChildAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // the supplementary groups of the user database
  std::string name;
  std::string home;           // empty: none ("/" is the child's working folder then)
  bool desktop = false;       // gets the display and the session's runtime folder
};

// The account a child for `who` is dropped to: none (nullopt, with 0) when it keeps our ids
// (not run as root, or Caller); kNoSuchUser for DesktopUser as root with no desktop user that
// has an account (nothing may be started for the person then).
int32_t ChildAccountFor(ChildRunsAs who, std::optional<ChildAccount>* account);

// False as root with no desktop user: then the windows say where a folder or page is instead.
bool CanStartForDesktopUser();

// The child's whole environment: its own HOME, USER, LOGNAME and PATH, the locale; for the
// desktop user also the display (X11 or Wayland), its X authority file when that is the user's,
// and the session's runtime folder and bus when they are the user's. Nothing else of ours (no
// root's folders, no sudo or pkexec variables) is handed on.
std::vector<std::string> ChildEnvironment(const ChildAccount& account, char** ours);
