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
      // Every other format character and the C1 controls: a name differing from another only
      // by them would look the same. C1 (U+0080, U+0085 the next line, U+009F), the soft hyphen
      // U+00AD, U+180E, the zero-width U+200B-200D, U+2060-2064, U+206A-206F, U+FEFF,
      // U+FFF9-FFFB, and the tag block U+E0000-E007F (its unassigned U+E0000 too).
      {"c1\xC2\x80\xC2\x85\xC2\x9F.txt", "c1___.txt"},
      {"soft\xC2\xAD" "hy\xE1\xA0\x8E.doc", "soft_hy_.doc"},
      {"z\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D" "w", "z___w"},
      {"w\xE2\x81\xA0\xE2\x81\xA4\xE2\x81\xAA\xE2\x81\xAF" "j", "w____j"},
      {"\xEF\xBB\xBF" "bom\xEF\xBF\xB9\xEF\xBF\xBB", "_bom__"},
      {"tag\xF3\xA0\x80\x80\xF3\xA0\x80\x81\xF3\xA0\x81\xA1\xF3\xA0\x81\xBF.txt", "tag____.txt"},
      // Their neighbours are ordinary characters and stay: U+2027, U+202F, U+2065 (unassigned),
      // U+2010, U+061B, U+061D, U+00A0, U+00AC, U+00AE, U+180D (a variation selector), U+FFFC,
      // U+FFFD, U+E0080 (past the tags), U+E0100 (a variation selector).
      {"a\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA" "b", "a\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5_b"},
      {"a\xE2\x80\x90\xD8\x9B\xD8\x9D" "b", "a\xE2\x80\x90\xD8\x9B\xD8\x9D" "b"},
      {"n\xC2\xA0\xC2\xAC\xC2\xAE\xE1\xA0\x8D\xEF\xBF\xBC\xEF\xBF\xBD" "e",
       "n\xC2\xA0\xC2\xAC\xC2\xAE\xE1\xA0\x8D\xEF\xBF\xBC\xEF\xBF\xBD" "e"},
      {"t\xF3\xA0\x82\x80\xF3\xA0\x84\x80", "t\xF3\xA0\x82\x80\xF3\xA0\x84\x80"},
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

  OutputFile file;
  std::string created;
  ASSERT_EQ(CreateUniqueFile(dir.path(), "report.doc", &file, &created), 0);
  EXPECT_EQ(created, dir.File("report(2).doc"));
  ASSERT_EQ(file.Write("abc", 3), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("report.doc")), std::vector<uint8_t>{1});
  EXPECT_EQ(ReadFileBytes(created).size(), 3u);
  ASSERT_EQ(CreateUniqueFile(dir.path(), "other.doc", &file, &created), 0);
  EXPECT_EQ(created, dir.File("other.doc"));
  file.Close();

  ASSERT_EQ(CreateUniqueFile(dir.path(), "../escape.txt", &file, &created), 0);
  EXPECT_EQ(created, dir.File(".._escape.txt"));
  file.Close();

  std::string folder;
  ASSERT_EQ(CreateUniqueFolder(dir.path(), "Photos", &folder), 0);
  EXPECT_EQ(folder, dir.File("Photos"));
  ASSERT_EQ(CreateUniqueFolder(dir.path(), "Photos", &folder), 0);
  EXPECT_EQ(folder, dir.File("Photos(1)"));
}

TEST(OutputFile, CreateNewAndFullDisk) {
  ScratchDir dir;
  const std::string path = dir.File("a.bin");
  WriteFileBytes(path, std::vector<uint8_t>(100, 7));
  OutputFile file;
  EXPECT_EQ(file.Open(path), winerr::kFileExists);
  EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>(100, 7));  // the older file stays whole

  // A link, a hard link, a FIFO or a device in the place of the file is never written
  // through: every name that holds something is refused.
  const std::string other = dir.File("other.bin");
  WriteFileBytes(other, {1, 2, 3});
  const std::string link = dir.File("link.bin");
  const std::string hard = dir.File("hard.bin");
  const std::string fifo = dir.File("fifo.bin");
  ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(other.c_str(), hard.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& name : {link, hard, fifo})
    EXPECT_EQ(file.Open(name), winerr::kFileExists) << name;
  EXPECT_EQ(ReadFileBytes(other), (std::vector<uint8_t>{1, 2, 3}));

  // A full disk; the file this object made goes on Discard, an older one put in its place
  // since stays.
  const std::string full = dir.File("full.bin");
  {
    FileSizeLimit limit(2);
    ASSERT_EQ(file.Open(full), 0);
    size_t written = 99;
    EXPECT_FALSE(file.WriteFailed());
    EXPECT_EQ(file.Write("data", 4, &written), winerr::kDiskFull);
    EXPECT_EQ(written, 2u);
    EXPECT_TRUE(file.WriteFailed());
  }
  file.Discard();
  EXPECT_FALSE(OutputPathExists(full));
  ASSERT_EQ(file.Open(full), 0);
  EXPECT_FALSE(file.WriteFailed());  // of the file now open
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
      {"past the source's end", bytes.size() - 10, 1u << 20, 0, winerr::kHandleEof, 10},
      {"a full disk", 0, bytes.size(), (1u << 20) + 2, winerr::kDiskFull, (1u << 20) + 2 - 3},
      // Small pieces are read and written, not spliced: the same answers.
      {"a small piece", 5, 3000, 0, 0, 3000},
      {"a small piece past the source's end", bytes.size() - 10, 4096, 0, winerr::kHandleEof, 10},
      {"a small piece on a full disk", 0, 60000, 1002, winerr::kDiskFull, 999},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("copy" + std::to_string(++n) + ".bin");
    OutputFile file;
    ASSERT_EQ(file.Open(path), 0);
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
  EXPECT_EQ(file.Open(root + "/link/a.bin"), winerr::kStoppedOnSymlink);
  EXPECT_EQ(CreateNewOutputFolder(root + "/link/new"), winerr::kStoppedOnSymlink);
  EXPECT_FALSE(OutputFolderExists(root + "/link"));
  EXPECT_TRUE(OutputPathExists(root + "/link"));
  EXPECT_NE(CreateOutputFolder(root + "/../escape"), 0);
  EXPECT_NE(file.Open(root + "/x/../../escape.bin"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(std::filesystem::exists(dir.File("escape")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("escape.bin")));

  ASSERT_EQ(CreateOutputFolder(root + "/a/b"), 0);
  ASSERT_EQ(file.Open(root + "/a/b/c.bin"), 0);
  ASSERT_EQ(file.Write("abc", 3), 0);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFileBytes(root + "/a/b/c.bin").size(), 3u);
  EXPECT_EQ(DeleteOutputFile(root + "/a/b/c.bin"), 0);
  EXPECT_FALSE(OutputPathExists(root + "/a/b/c.bin"));
}

// A folder below the root is walked once for the run: a link put in its place afterwards is
// never followed (the files still land in the folder walked), and one removed meanwhile is
// made again for the next file, as a walk would.
TEST(OutputFile, AFolderKeptForTheRunIsTheOneWalked) {
  ScratchDir dir;
  const std::string root = dir.File("root");
  const std::string outside = dir.File("outside");
  ASSERT_EQ(CreateOutputFolder(root), 0);
  ASSERT_EQ(CreateOutputFolder(outside), 0);
  const OutputRoot scope(root);
  auto make = [&root](const std::string& name) {
    OutputFile file;
    std::string made;
    int32_t rc = CreateOutputFolder(root + "/documents");
    if (rc == 0) rc = CreateUniqueFile(root + "/documents", name, &file, &made);
    if (rc == 0) rc = file.Write("abc", 3);
    if (rc == 0) rc = file.Close();
    return rc;
  };
  ASSERT_EQ(make("first.txt"), 0);
  ASSERT_EQ(rename((root + "/documents").c_str(), dir.File("walked").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/documents").c_str()), 0);
  ASSERT_EQ(make("second.txt"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_TRUE(std::filesystem::exists(dir.File("walked/second.txt")));

  ASSERT_EQ(unlink((root + "/documents").c_str()), 0);
  std::filesystem::remove_all(dir.File("walked"));
  ASSERT_EQ(make("third.txt"), 0);
  EXPECT_EQ(ReadFileBytes(root + "/documents/third.txt").size(), 3u);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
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

  {
    const OutputRoot scope(root, FolderWay(root));
    ASSERT_EQ(scope.error(), 0);
    OutputFile file;
    ASSERT_EQ(CreateOutputFolder(root + "/a/b"), 0);
    ASSERT_EQ(file.Open(root + "/a/b/c.bin"), 0);
    ASSERT_EQ(file.Close(), 0);
    ASSERT_EQ(CreateNewOutputFolder(root + "/new"), 0);
  }
  for (const std::string& made : {users + "/made", root, root + "/a", root + "/a/b", root + "/a/b/c.bin", root + "/new"}) {
    struct stat st {};
    ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, kRacingUser) << made;
    EXPECT_EQ(st.st_gid, kRacingUser) << made;
  }
  ASSERT_EQ(rename(roots.c_str(), (root + "/roots").c_str()), 0);
  const OutputRoot scope(root, FolderWay(root));
  ASSERT_EQ(scope.error(), 0);
  OutputFile file;
  EXPECT_EQ(file.Open(root + "/roots/x.bin"), winerr::kAccessDenied);
  EXPECT_EQ(CreateOutputFolder(root + "/roots/sub"), winerr::kAccessDenied);
  EXPECT_EQ(DeleteOutputFile(root + "/roots/old.bin"), winerr::kAccessDenied);
  EXPECT_EQ(ReadFileBytes(root + "/roots/old.bin"), (std::vector<uint8_t>{1, 2, 3}));

  // The thread holds the user's identity while the root is alive: the user's own chmod.
  ASSERT_EQ(file.Open(root + "/a/cut.bin"), 0);
  ASSERT_EQ(chmod((root + "/a").c_str(), 0555), 0);
  file.Discard();
  EXPECT_TRUE(std::filesystem::exists(root + "/a/cut.bin"));
  ASSERT_EQ(chmod((root + "/a").c_str(), 0755), 0);
}

}  // namespace

TEST(SafeFileName, TrailingSlashesAreTrimmedDownToTheRoot) {
  for (const auto& [path, trimmed] : {std::pair{"/out///", "/out"}, {"/out", "/out"}, {"/", "/"},
                                      {"///", "/"}, {"", ""}, {"a/", "a"}})
    EXPECT_EQ(WithoutTrailingSlashes(path), trimmed) << path;
}
