#include "platform/safe_file_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_identity.h"
#include "platform/file_ownership.h"
#include "platform/output_file.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"
#include "test_support.h"
#include "user_race.h"

namespace {

TEST(SafeFileName, NamesFromDisksStayInsideTheFolder) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.txt", "report.txt"},
      {"Фото отпуск.jpg", "Фото отпуск.jpg"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"..\\..\\boot.ini", ".._.._boot.ini"},
      {"..", "__"},
      {".", "_"},
      {"", "_"},
      {std::string("a\x01\x1f\x7f" "b", 5), "a___b"},
      {std::string("nul\0inside", 10), "nul_inside"},
      {"bad\xff\xfe utf8.txt", "bad__ utf8.txt"},
      // Bidirectional controls (U+202A-202E, U+2066-2069) would show the name reordered.
      {"evil\xE2\x80\xAEtxt.exe", "evil_txt.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD.txt", "____.txt"},
      {"a\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9" "b", "a____b"},
      // The marks (U+200E-200F, U+061C) and the line and paragraph separators (U+2028-2029).
      {"bidi__\xE2\x80\x8F.txt", "bidi___.txt"},
      {"a\xE2\x80\x8E\xD8\x9C\xE2\x80\xA8\xE2\x80\xA9" "b", "a____b"},
      {"\xD8\x9C", "_"},
      // Their neighbours are ordinary characters and stay.
      {"a\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA" "b", "a\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA" "b"},
      {"a\xE2\x80\x8D\xE2\x80\x90\xD8\x9B\xD8\x9D" "b", "a\xE2\x80\x8D\xE2\x80\x90\xD8\x9B\xD8\x9D" "b"},
      {":*?\"<>|", ":*?\"<>|"},  // Linux takes these; a refusing target gets the portable name
  };
  for (const Case& c : cases) EXPECT_EQ(MakeSafeFileName(c.in), c.out) << c.in;

  // Long names are cut at a character boundary and keep their extension.
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "ж";
  longName += ".jpeg";
  const std::string cut = MakeSafeFileName(longName);
  EXPECT_LE(cut.size(), kMaxFileNameBytes);
  EXPECT_TRUE(IsValidUtf8(cut));
  EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
  const std::string numbered = NumberedFileName(cut, 12345);
  EXPECT_LE(numbered.size(), kMaxFileNameBytes);
  EXPECT_EQ(numbered.substr(numbered.size() - 12), "(12345).jpeg");

  EXPECT_EQ(MakePortableFileName("Фото: 1.jpg"), "_____ 1.jpg");
  EXPECT_EQ(NumberedFileName("600.jpg", 1), "600(1).jpg");
  EXPECT_EQ(NumberedFileName("README", 2), "README(2)");
  EXPECT_EQ(NumberedFileName(".profile", 1), ".profile(1)");
}

TEST(SafeFileName, UniqueNamesKeepEveryFile) {
  ScratchDir dir;
  WriteFileBytes(dir.File("report.doc"), {1});
  WriteFileBytes(dir.File("report(1).doc"), {2});
  EXPECT_EQ(MakeUniqueFileName(dir.File("report.doc")), dir.File("report(2).doc"));
  EXPECT_EQ(MakeUniqueFileName(dir.File("other.doc")), dir.File("other.doc"));

  OutputFile file;
  std::string created;
  ASSERT_EQ(CreateUniqueFile(dir.path(), "report.doc", &file, &created), 0);
  EXPECT_EQ(created, dir.File("report(2).doc"));
  ASSERT_EQ(file.Write("abc", 3), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("report.doc")), std::vector<uint8_t>{1});
  EXPECT_EQ(ReadFileBytes(created).size(), 3u);

  ASSERT_EQ(CreateUniqueFile(dir.path(), "../escape.txt", &file, &created), 0);
  EXPECT_EQ(created, dir.File(".._escape.txt"));
  file.Close();

  std::string folder;
  ASSERT_EQ(CreateUniqueFolder(dir.path(), "Photos", &folder), 0);
  EXPECT_EQ(folder, dir.File("Photos"));
  ASSERT_EQ(CreateUniqueFolder(dir.path(), "Photos", &folder), 0);
  EXPECT_EQ(folder, dir.File("Photos(1)"));
}

TEST(OutputFile, CreateNewTruncateAndFullDisk) {
  ScratchDir dir;
  const std::string path = dir.File("a.bin");
  WriteFileBytes(path, std::vector<uint8_t>(100, 7));
  OutputFile file;
  EXPECT_EQ(file.Open(path, OutputFile::Mode::kCreateNew), winerr::kFileExists);
  ASSERT_EQ(file.Open(path, OutputFile::Mode::kReplace), 0);
  ASSERT_EQ(file.Write("xy", 2), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFileBytes(path).size(), 2u);  // nothing of the older content stays

  // A link, a hard link, a FIFO or a device in the place of the file is never written
  // through: a link or an older file loses its name to a new file, the others are refused.
  const std::string other = dir.File("other.bin");
  WriteFileBytes(other, {1, 2, 3});
  const std::string link = dir.File("link.bin");
  const std::string hard = dir.File("hard.bin");
  const std::string fifo = dir.File("fifo.bin");
  ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(other.c_str(), hard.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(file.Open(link, OutputFile::Mode::kCreateNew), winerr::kFileExists);
  EXPECT_EQ(file.Open(fifo, OutputFile::Mode::kReplace), winerr::kFileExists);
  for (const std::string& name : {link, hard}) {
    ASSERT_EQ(file.Open(name, OutputFile::Mode::kReplace), 0) << name;
    ASSERT_EQ(file.Write("new", 3), 0);
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadFileBytes(name), (std::vector<uint8_t>{'n', 'e', 'w'}));
  }
  EXPECT_EQ(ReadFileBytes(other), (std::vector<uint8_t>{1, 2, 3}));

  // A full disk; the file this object made goes on Discard, an older one put in its place
  // since stays.
  const std::string full = dir.File("full.bin");
  {
    FileSizeLimit limit(2);
    ASSERT_EQ(file.Open(full, OutputFile::Mode::kCreateNew), 0);
    size_t written = 99;
    EXPECT_EQ(file.Write("data", 4, &written), winerr::kDiskFull);
    EXPECT_EQ(written, 2u);
  }
  file.Discard();
  EXPECT_FALSE(OutputPathExists(full));
  ASSERT_EQ(file.Open(full, OutputFile::Mode::kCreateNew), 0);
  ASSERT_EQ(file.Close(), 0);
  ASSERT_EQ(rename(other.c_str(), full.c_str()), 0);
  file.Discard();
  EXPECT_EQ(ReadFileBytes(full), (std::vector<uint8_t>{1, 2, 3}));

  EXPECT_EQ(CreateOutputFolder(dir.File("x/y/z")), 0);
  EXPECT_TRUE(OutputFolderExists(dir.File("x/y/z")));
  EXPECT_EQ(CreateOutputFolder(dir.File("x/y/z")), 0);
  EXPECT_NE(CreateOutputFolder(path + "/sub"), 0);  // a file in the way
  EXPECT_EQ(DeleteOutputFile(path), 0);
  EXPECT_FALSE(OutputPathExists(path));
  EXPECT_EQ(DeleteOutputFile(path), 0);
}

// Below an OutputRoot every folder is reached from the root's descriptor: a link or a ".."
// leads nowhere, and folders made below it are real folders.
// Bytes copied from a source file inside the system follow what was written, from any
// offset; a source that ends and a full disk say how far the copy came.
TEST(OutputFile, CopyFromAppendsTheSourceBytesAndSaysHowFarItCame) {
  ScratchDir dir;
  const std::vector<uint8_t> bytes = RandomBytes((3u << 20) + 999, 5);
  WriteFileBytes(dir.File("source.bin"), bytes);
  const int source = ::open(dir.File("source.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(source, 0);
  struct Case {
    const char* what;
    uint64_t offset;
    size_t length;
    uint64_t sizeLimit;  // 0: none
    int32_t result;
    size_t copied;
  } cases[] = {
      {"more than a pipe holds, from an odd offset", 7, bytes.size() - 7, 0, 0, bytes.size() - 7},
      {"nothing", 100, 0, 0, 0, 0},
      {"past the source's end", bytes.size() - 10, 4096, 0, winerr::kHandleEof, 10},
      {"a full disk", 0, bytes.size(), (1u << 20) + 2, winerr::kDiskFull, (1u << 20) + 2 - 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("copy" + std::to_string(++n) + ".bin");
    OutputFile file;
    ASSERT_EQ(file.Open(path, OutputFile::Mode::kCreateNew), 0);
    ASSERT_EQ(file.Write("abc", 3), 0);
    size_t copied = 99;
    {
      std::unique_ptr<FileSizeLimit> limit;
      if (c.sizeLimit != 0) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
      EXPECT_EQ(file.CopyFrom(source, c.offset, c.length, &copied), c.result);
    }
    EXPECT_EQ(copied, c.copied);
    // A later copy follows exactly: nothing left over from a failed one comes first.
    EXPECT_EQ(file.CopyFrom(source, 0, 100, &copied), 0);
    ASSERT_EQ(file.Close(), 0);
    std::vector<uint8_t> expected = {'a', 'b', 'c'};
    expected.insert(expected.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset),
                    bytes.begin() + static_cast<ptrdiff_t>(c.offset + c.copied));
    expected.insert(expected.end(), bytes.begin(), bytes.begin() + 100);
    EXPECT_EQ(ReadFileBytes(path), expected);
  }
  ::close(source);
}

TEST(OutputFile, BelowTheRootNoLinkIsFollowedAndNothingClimbsOut) {
  ScratchDir dir;
  const std::string root = dir.File("root");
  const std::string outside = dir.File("outside");
  ASSERT_EQ(CreateOutputFolder(root), 0);
  ASSERT_EQ(CreateOutputFolder(outside), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
  const OutputRoot scope(root);
  ASSERT_EQ(scope.error(), 0);
  OutputFile file;
  EXPECT_EQ(CreateOutputFolder(root + "/link"), winerr::kStoppedOnSymlink);
  EXPECT_EQ(CreateOutputFolder(root + "/link/sub"), winerr::kStoppedOnSymlink);
  EXPECT_EQ(file.Open(root + "/link/a.bin", OutputFile::Mode::kCreateNew), winerr::kStoppedOnSymlink);
  EXPECT_EQ(CreateNewOutputFolder(root + "/link/new"), winerr::kStoppedOnSymlink);
  EXPECT_FALSE(OutputFolderExists(root + "/link"));
  EXPECT_TRUE(OutputPathExists(root + "/link"));
  EXPECT_NE(CreateOutputFolder(root + "/../escape"), 0);
  EXPECT_NE(file.Open(root + "/x/../../escape.bin", OutputFile::Mode::kCreateNew), 0);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(std::filesystem::exists(dir.File("escape")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("escape.bin")));

  ASSERT_EQ(CreateOutputFolder(root + "/a/b"), 0);
  ASSERT_EQ(file.Open(root + "/a/b/c.bin", OutputFile::Mode::kCreateNew), 0);
  ASSERT_EQ(file.Write("abc", 3), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFileBytes(root + "/a/b/c.bin").size(), 3u);
  EXPECT_EQ(DeleteOutputFile(root + "/a/b/c.bin"), 0);
  EXPECT_FALSE(OutputPathExists(root + "/a/b/c.bin"));
}

// As root, below a root opened as a user: what is made is that user's, and what that user may
// not do (make or remove in root's folder, remove a file cut short from a folder it may no
// longer change) the kernel refuses.
TEST(OutputFile, BelowARootOpenedAsAUserEverythingIsDoneAsThatUser) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as another user needs root rights";
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string users = dir.File("users");
  ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
  GiveToRacingUser(users);
  const std::string roots = users + "/roots";
  ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
  WriteFileBytes(roots + "/old.bin", {1, 2, 3});
  const std::string root = users + "/made/now";  // made by the root, as the user

  const OutputRoot scope(root, IdentityToWorkIn(root));
  ASSERT_EQ(scope.error(), 0);
  OutputFile file;
  ASSERT_EQ(CreateOutputFolder(root + "/a/b"), 0);
  ASSERT_EQ(file.Open(root + "/a/b/c.bin", OutputFile::Mode::kCreateNew), 0);
  ASSERT_EQ(file.Close(), 0);
  ASSERT_EQ(CreateNewOutputFolder(root + "/new"), 0);
  for (const std::string& made : {users + "/made", root, root + "/a", root + "/a/b", root + "/a/b/c.bin", root + "/new"}) {
    struct stat st {};
    ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, kRacingUser) << made;
    EXPECT_EQ(st.st_gid, kRacingUser) << made;
  }
  ASSERT_EQ(rename(roots.c_str(), (root + "/roots").c_str()), 0);
  EXPECT_EQ(file.Open(root + "/roots/x.bin", OutputFile::Mode::kCreateNew), winerr::kAccessDenied);
  EXPECT_EQ(CreateOutputFolder(root + "/roots/sub"), winerr::kAccessDenied);
  EXPECT_EQ(DeleteOutputFile(root + "/roots/old.bin"), winerr::kAccessDenied);
  EXPECT_EQ(ReadFileBytes(root + "/roots/old.bin"), (std::vector<uint8_t>{1, 2, 3}));

  ASSERT_EQ(file.Open(root + "/a/cut.bin", OutputFile::Mode::kCreateNew), 0);
  ASSERT_EQ(chmod((root + "/a").c_str(), 0555), 0);
  file.Discard();
  EXPECT_TRUE(std::filesystem::exists(root + "/a/cut.bin"));
  ASSERT_EQ(chmod((root + "/a").c_str(), 0755), 0);
}

}  // namespace

// A destination built as folder + "/" + a record's name gets that name's safe form; any other
// destination is the caller's own and stays.
TEST(SafeFileName, RecoveryDestinationsAndParentFolders) {
  struct Case {
    const char* destination;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/out/a/b", "a/b", "/out/a_b"},
      {"/out/../../x", "../../x", "/out/.._.._x"},
      {"a/b", "a/b", "a_b"},                  // the bare name
      {"/out/photo.jpg", "photo.jpg", "/out/photo.jpg"},
      {"/out/chosen.bin", "a/b", "/out/chosen.bin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SafeRecoveryDestination(c.destination, c.name), c.expected) << c.destination;
  EXPECT_EQ(ParentFolderOf("/out/x/y.txt"), "/out/x");
  EXPECT_EQ(ParentFolderOf("/y.txt"), "/");
  EXPECT_EQ(ParentFolderOf("y.txt"), "");
}
