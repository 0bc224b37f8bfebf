// Compiled into every test program, fuzz target and benchmark (never into a library: nothing
// refers to it, so it would never be linked). Before anything of the program runs, the process
// gets homes of its own in a fresh scratch folder: HOME, the XDG data, config, cache and runtime
// folders. The scratch folder is made so that the data folder's rule for root keeps it (root's,
// closed to others, in a sticky or root-only folder). Run as root, the process also gets a mount
// namespace of its own in which root's home from the user database is an empty folder of the
// scratch folder, so a test that makes the program fall back to root's home (as pkexec would)
// meets that folder and never the machine's. Child processes inherit it all and keep it.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/desktop_user_home.h"
#include "platform/root_owned_path.h"

namespace {

// Set for the children: they stay in the homes of the process that made them.
constexpr char kMarker[] = "CORV_TEST_HOME";

// Plain arrays: a std::string here would be destroyed before the removal at exit runs (the
// removal is registered first, so it runs last).
char g_scratch[PATH_MAX];
char g_rootHome[PATH_MAX];
pid_t g_owner = 0;

void Keep(char (&to)[PATH_MAX], const std::string& from) {
  std::snprintf(to, sizeof to, "%s", from.c_str());
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string MakeScratch(const std::string& base) {
  std::string tmpl = base + "/corvhome-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return std::string();
  if (::geteuid() == 0 && !OnlyRootCanChange(tmpl)) {
    ::rmdir(tmpl.c_str());
    return std::string();
  }
  return tmpl;
}

std::string Folder(const char* name) {
  const std::string path = std::string(g_scratch) + "/" + name;
  ::mkdir(path.c_str(), 0700);
  return path;
}

// Root's home of the user database, where the program falls back to as root, becomes an
// empty folder of ours. Without the rights for a namespace the XDG folders alone hold.
void HideRootsHome() {
  const std::string home = HomeOfUid(0);
  if (home.empty() || home == "/" || !IsFolder(home)) return;
  if (::unshare(CLONE_NEWNS) != 0) return;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  const std::string ours = Folder("root-home");
  if (::mount(ours.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) == 0) Keep(g_rootHome, home);
}

void RemoveScratch() {
  if (g_scratch[0] == '\0' || ::getpid() != g_owner) return;
  if (g_rootHome[0] != '\0') ::umount2(g_rootHome, MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove_all(g_scratch, ec);
}

__attribute__((constructor(101))) void IsolateHomes() {
  if (const char* marker = std::getenv(kMarker); marker != nullptr && IsFolder(marker)) return;
  const char* tmpdir = std::getenv("TMPDIR");
  std::string scratch;
  if (tmpdir != nullptr && tmpdir[0] == '/') scratch = MakeScratch(tmpdir);
  if (scratch.empty()) scratch = MakeScratch("/tmp");
  if (scratch.empty() || scratch.size() >= sizeof g_scratch) {
    std::fprintf(stderr, "no scratch folder for the test's own homes; the test does not run\n");
    std::_Exit(70);
  }
  Keep(g_scratch, scratch);
  g_owner = ::getpid();
  ::setenv("HOME", Folder("home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", Folder("data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", Folder("config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", Folder("cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", Folder("runtime").c_str(), 1);
  // Started as root itself, whoever ran the suite: a test that wants sudo or pkexec says so.
  ::unsetenv("PKEXEC_UID");
  ::unsetenv("SUDO_UID");
  ::setenv(kMarker, g_scratch, 1);
  if (::geteuid() == 0) HideRootsHome();
  std::atexit(RemoveScratch);
}

}  // namespace
