/*
 * Goes by the effective user id, so a set-user-ID-root program counts as root.
 */
#include "platform/file_ownership.h"

#include <unistd.h>

bool RunningAsRoot() { return geteuid() == 0; }
