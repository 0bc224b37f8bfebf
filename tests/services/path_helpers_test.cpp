/*
 * Checks how paths are split into folder, file name and extension, and that the program folder
 * agrees with the kernel's link to the running executable.
 */
#include "services/path_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

TEST(PathHelpers, SplitTable) {
  struct Case {
    const char* path;
    const char* folder;
    const char* fileName;
    const char* extension;
  };
  // Backslashes come back as slashes and a folder keeps its final slash. A path without any
  // separator is returned whole as both folder and file name.
  const Case cases[] = {
      {"C:\\Data\\photo.jpg", "C:/Data/", "photo.jpg", "jpg"},
      {"/home/user/a b/clip.tar.gz", "/home/user/a b/", "clip.tar.gz", "gz"},
      {"plain", "plain", "plain", ""},
      {"/var/log/", "/var/log/", "", ""},
      {"C:\\dir\\", "C:/dir/", "", ""},
      {"name.", "name.", "name.", ""},
      {"/some.dir/file", "/some.dir/", "file", "dir/file"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetPathFolder(c.path), c.folder);
    EXPECT_EQ(GetPathFileName(c.path), c.fileName);
    EXPECT_EQ(GetPathExtension(c.path), c.extension);
  }
}

TEST(PathHelpers, ProgramFolderIsTheFolderOfThisProgram) {
  char exe[PATH_MAX + 1] = {};
  // readlink adds no terminator, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
  ASSERT_GT(n, 0);
  const std::string folder = GetProgramFolder();
  EXPECT_EQ(folder, GetPathFolder(std::string(exe, static_cast<size_t>(n))));
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(GetProgramFolder(), folder);
}
