#pragma once
// The home folder of the user at the desktop, also when the program was started with root
// rights by sudo or pkexec (whose HOME is root's): where that user's folder choosers start.
#include <sys/types.h>

#include <string>

// The home folder of an account, from the user database; empty when it has none that is an
// absolute path.
std::string HomeOfUid(uid_t uid);

// Started by pkexec or sudo as root: the user who asked (PKEXEC_UID, else SUDO_UID); 0 when
// none is named or the process does not run as root.
uid_t DesktopUserUid();

// Started by sudo or pkexec as root: the home of the user who asked (SUDO_UID, PKEXEC_UID).
// Otherwise $HOME when it is absolute, else the account's home; empty when none is known.
std::string DesktopUserHome();

// Where a folder chooser opens: the folder used last while it is still a folder, else the
// desktop user's home (never the working folder, which is "/" when started from a menu).
std::string FolderChooserStart(const std::string& lastUsed);
