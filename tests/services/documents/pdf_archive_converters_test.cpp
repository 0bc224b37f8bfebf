// The PDF and archive converters with the real companions of the program folder, with copies of
// them in a folder whose path holds a space, and with stand-ins that misbehave.
#include "services/documents/pdf_archive_converters.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/child_process.h"
#include "services/documents/converter_support.h"
#include "services_docs_support.h"
#include "user_race.h"

namespace fs = std::filesystem;

namespace {

// Width and height from a PNG's header; (0, 0) when it is not a PNG.
std::pair<int, int> PngSize(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    return (uint8_t(bytes[at]) << 24) | (uint8_t(bytes[at + 1]) << 16) | (uint8_t(bytes[at + 2]) << 8) | uint8_t(bytes[at + 3]);
  };
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

class CompanionConverters : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scanLog());
    settings.programFolder = BuiltProgramFolder();
    settings.scanLogFolder = scanLog();
    settings.timeLimitSeconds = 10;
  }
  std::string scanLog() const { return dir / "ScanLog/"; }
  // A PDF of `pages` pages whose first page is `firstWidth` points wide (the others 600).
  std::string MakePdf(const std::string& name, int pages, int firstWidth) {
    const std::string ps = dir / (name + ".ps");
    WriteFile(ps, "%!PS\n1 1 " + std::to_string(pages) +
                      " { /n exch def << /PageSize [ n 1 eq { " + std::to_string(firstWidth) +
                      " } { 600 } ifelse 400 ] >> setpagedevice /Helvetica findfont 30 scalefont setfont "
                      "50 200 moveto (Page ) show n 3 string cvs show showpage } for\n");
    EXPECT_TRUE(RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", dir / name, ps}));
    return dir / name;
  }
  // A program folder of stand-ins whose path holds a space. Like an installed one, every
  // account reaches it: as root the companions run as "nobody".
  std::string StandInFolder() const {
    ::chmod(dir.path().c_str(), 0711);
    return dir.Subfolder("stand in programs");
  }
  TempFolder dir;
  DocumentViewSettings settings;
};

}  // namespace

TEST_F(CompanionConverters, PdfGivesThePictureOfPageOneOnly) {
  const std::string first = MakePdf("thirty.pdf", 30, 300);
  CPDF pdf(settings);
  std::string out = "untouched";
  EXPECT_EQ(pdf.Convert(first, out), 0);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(PngSize(pdf.PreviewPicturePath()), std::make_pair(400, 533));  // 300 x 400 points at 96 dpi
  EXPECT_FALSE(fs::exists(pdf.OutputPicturePath()));
  EXPECT_FALSE(fs::exists(scanLog() + "pdf-000002.png"));

  // A second preview replaces the picture of the first.
  EXPECT_EQ(CPDF(settings).Convert(MakePdf("second.pdf", 2, 150), out), 0);
  EXPECT_EQ(PngSize(pdf.PreviewPicturePath()).first, 200);
}

// Asked for standard output, the page goes into descriptor 1 as it stands: after what an
// appending caller already holds there, and nowhere when it is closed (the PDF opened next
// would take its number and be overwritten).
TEST_F(CompanionConverters, PdfPageGoesIntoDescriptorOneAsItStands) {
  const std::string pdf = MakePdf("b.pdf", 1, 300);
  const std::string before = ReadWholeFile(pdf);
  const std::string out = dir / "out";
  WriteFile(out, "head");
  const std::string tool = BuiltProgramFolder() + "tool";
  ASSERT_TRUE(RunTool({"sh", "-c", "exec \"$0\" \"$1\" -f 1 -l 1 - >>\"$2\"", tool, pdf, out}));
  const std::string written = ReadWholeFile(out);
  ASSERT_GT(written.size(), 4u);
  EXPECT_EQ(written.substr(0, 4), "head");
  WriteFile(out, written.substr(4));
  EXPECT_EQ(PngSize(out), std::make_pair(400, 533));

  ChildProcessOptions closed;
  closed.argv = {"/bin/sh", "-c", "exec \"$0\" \"$1\" -f 1 -l 1 - >&-", tool, pdf};
  closed.wallClockSeconds = 60;
  EXPECT_EQ(RunChildToEnd(closed, 0).exitCode, 1);  // refused before anything is opened
  EXPECT_EQ(ReadWholeFile(pdf), before);
}

TEST_F(CompanionConverters, CompanionsRunFromAFolderWithASpace) {
  settings.programFolder = StandInFolder();
  for (const char* name : {"tool", "Extract"}) fs::copy_file(BuiltProgramFolder() + name, settings.programFolder + name);
  CPDF pdf(settings);
  std::string out;
  EXPECT_EQ(pdf.Convert(MakePdf("a.pdf", 1, 300), out), 0);
  EXPECT_EQ(PngSize(pdf.PreviewPicturePath()).first, 400);

  ASSERT_TRUE(RunTool({"7z", "a", "-bd", dir / "a.7z", dir / "a.pdf"}));
  EXPECT_EQ(CZIP(settings).Convert(dir / "a.7z", out), 0);
  EXPECT_NE(out.find("a.pdf"), std::string::npos);
}

TEST_F(CompanionConverters, PdfFailures) {
  // A damaged PDF, and a picture left by an earlier run that must not pass for this one's.
  WriteFile(dir / "bad.pdf", "%PDF-1.4\n1 0 obj garbage");
  WriteFile(scanLog() + "pdf-000001.png", "stale");
  std::string out;
  EXPECT_EQ(CPDF(settings).Convert(dir / "bad.pdf", out), 87);
  EXPECT_FALSE(fs::exists(scanLog() + "tmp.jpg"));

  // No companion: an unresolved program folder, a folder without it.
  DocumentViewSettings none = settings;
  none.programFolder = "";
  EXPECT_EQ(CPDF(none).Convert(MakePdf("ok.pdf", 1, 300), out), 87);
  none.programFolder = StandInFolder();
  EXPECT_EQ(CPDF(none).Convert(dir / "ok.pdf", out), 87);
}

TEST_F(CompanionConverters, PdfCompanionThatNeverEndsIsStopped) {
  settings.programFolder = StandInFolder();
  settings.timeLimitSeconds = 2;
  // Writes half a picture into the output it was handed, then hangs.
  WriteScript(settings.programFolder + "tool", "printf 'half'; exec sleep 60");
  WriteFile(dir / "any.pdf", "%PDF-1.4\n");
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  EXPECT_EQ(CPDF(settings).Convert(dir / "any.pdf", out), 87);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_FALSE(fs::exists(scanLog() + "pdf-000001.png"));
  EXPECT_FALSE(fs::exists(scanLog() + "tmp.jpg"));
}

// A user who owns ScanLog keeps planting the page picture's name as a link to a file of root's
// while root renders pages: nothing is written, truncated or renamed through the link.
TEST_F(CompanionConverters, APlantedPageLinkLeadsNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the planter must run as another user";
  const std::string pdf = MakePdf("a.pdf", 1, 300);
  VictimFolder victim(dir / "victim", {"precious.png"});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  GiveToRacingUser(scanLog());
  const std::string page = CPDF(settings).OutputPicturePath();
  const std::string target = victim.File("precious.png");
  const char* pageName = page.c_str();
  const char* targetName = target.c_str();
  UserRacer planter([=] {
    ::unlink(pageName);
    ::symlink(targetName, pageName);
  });
  ASSERT_TRUE(planter.WaitUntilRacing());
  RaceRounds(planter, 20, 1000, 200, [&] {
    std::string out;
    CPDF(settings).Convert(pdf, out);
  });
  planter.Stop();
  EXPECT_EQ(victim.Changes(), "");
}

TEST_F(CompanionConverters, ArchiveListingsOfRealArchives) {
  WriteFile(dir / "first.txt", "first");
  WriteFile(dir / "second file.txt", "second");
  ASSERT_TRUE(RunTool({"zip", "-q", "-j", dir / "a.zip", dir / "first.txt", dir / "second file.txt"}));
  ASSERT_TRUE(RunTool({"7z", "a", "-bd", dir / "a.7z", dir / "first.txt"}));
  ASSERT_TRUE(RunTool({"7z", "a", "-bd", "-mhe=on", "-psecret", dir / "locked.7z", dir / "first.txt"}));
  struct Case {
    const char* archive;
    int32_t result;
    const char* entry;
  };
  for (const Case& c : {Case{"a.zip", 0, "second file.txt"}, Case{"a.7z", 0, "first.txt"},
                        Case{"locked.7z", 87, nullptr}, Case{"first.txt", 87, nullptr}, Case{"missing.zip", 87, nullptr}}) {
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CZIP(settings).Convert(dir / c.archive, out), c.result) << c.archive;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.archive;  // never asks for a password
    if (c.entry != nullptr) {
      EXPECT_EQ(out.rfind(CZIP::kListingMarker, 0), 0u) << out;
      EXPECT_NE(out.find(c.entry), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(CompanionConverters, ArchiveListingFromStandIns) {
  settings.programFolder = StandInFolder();
  settings.timeLimitSeconds = 3;
  const std::string extract = settings.programFolder + "Extract";
  std::string out;
  WriteFile(dir / "a.zip", "PK\3\4");  // the stand-ins read nothing of it
  // The marker split between two writes of the pipe, and NUL bytes in a name.
  WriteScript(extract, "printf 'head\\n----------'; sleep 0.3; printf -- '---------  x\\nname\\000tail\\n'");
  EXPECT_EQ(CZIP(settings).Convert(dir / "a.zip", out), 0);
  EXPECT_EQ(out, "-------------------  x\nname.tail\n");

  // An endless listing is capped; a lister that never ends is stopped.
  WriteScript(extract, "echo -------------------; exec yes entry");
  EXPECT_EQ(CZIP(settings).Convert(dir / "a.zip", out), 0);
  EXPECT_LE(out.size(), CZIP::kMaxListingBytes);
  EXPECT_GT(out.size(), CZIP::kMaxListingBytes / 2);

  WriteScript(extract, "echo no marker; exec sleep 60");
  const auto start = std::chrono::steady_clock::now();
  out.clear();
  EXPECT_EQ(CZIP(settings).Convert(dir / "a.zip", out), 87);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
  EXPECT_EQ(out, "");
}

// As root a companion runs as nobody: it reads the found file it was handed (one only root may
// read, in ScanLog) and none of root's own; its listing is the one 7-Zip gives of the file
// itself, the name of a compressed file's content (taken from the file's own name) included.
TEST_F(CompanionConverters, ACompanionReadsItsFoundFileAndNoneOfRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "companions keep our ids when not run as root";
  const std::string found = scanLog() + "notes.txt.gz", secret = dir / "secret";
  WriteFile(scanLog() + "notes.txt", "found text");
  ASSERT_TRUE(RunTool({"gzip", "-n", scanLog() + "notes.txt"}));
  WriteFile(secret, "root only");
  for (const std::string& path : {found, secret}) ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(scanLog().c_str(), 0700), 0);

  {
    HandedFile input;
    ASSERT_EQ(HandToCompanion(found, input), 0);
    const ChildRunResult r = RunChildToEnd(
        CompanionOptions({"/bin/sh", "-c", "id -u; gzip -dc < \"$1\"; echo; cat \"$2\" || echo refused", "sh",
                          input.ChildPath(), secret},
                         10, input),
        1 << 16);
    ASSERT_EQ(r.startError, 0);
    EXPECT_EQ(r.output, "65534\nfound text\nrefused\n");
  }

  std::string listing;
  ASSERT_EQ(CZIP(settings).Convert(found, listing), 0);
  ChildProcessOptions own;
  own.argv = {BuiltProgramFolder() + "Extract", "l", found};
  const ChildRunResult direct = RunChildToEnd(own, 1 << 20);
  const size_t marker = direct.output.find(CZIP::kListingMarker);
  ASSERT_NE(marker, std::string::npos) << direct.output;
  EXPECT_EQ(listing, direct.output.substr(marker));
  EXPECT_NE(listing.find("notes.txt\n"), std::string::npos) << listing;
  // Nothing but the found file is left in ScanLog (the link to it has gone with its handing).
  EXPECT_EQ(std::distance(fs::directory_iterator(scanLog()), fs::directory_iterator()), 1);
}
