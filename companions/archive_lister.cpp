// Lists the entries of an archive:  Extract l <archive>
// 7-Zip does the reading; this program only fixes its command line, so the archive's name can
// never be taken for an option, and hands its own descriptors and limits on to it.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "l" || argv[2][0] == '\0') {
    std::fprintf(stderr, "usage: Extract l <archive>\n");
    return 1;
  }
  // -bd: no progress lines; -sccUTF-8: names in UTF-8; -p: an empty password, so an archive
  // with encrypted headers fails instead of asking.
  char* args[] = {nullptr, const_cast<char*>("l"), const_cast<char*>("-bd"),
                  const_cast<char*>("-sccUTF-8"), const_cast<char*>("-p"),
                  const_cast<char*>("--"), argv[2], nullptr};
  for (const char* path : {"/usr/lib/p7zip/7z", "/usr/bin/7z", "/usr/bin/7zz"}) {
    // 7-Zip finds its codecs beside the path it was started as.
    args[0] = const_cast<char*>(path);
    if (::access(path, X_OK) == 0) ::execv(path, args);
  }
  std::fprintf(stderr, "Extract: 7-Zip is not installed\n");
  return 2;
}
