/*
 * Checks how INI-style text is parsed, looked up and rewritten on disk. Parsing is tried on text
 * held in memory, so encodings and odd lines need no files. Writing is tried on files in a scratch
 * folder, whose exact bytes are compared afterwards, line ends and byte order mark included.
 * Lookups ignore letter case throughout, and the first of several equal names wins.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Puts a zero byte after each character, so "k" becomes 6B 00. That is right for ASCII input only;
// the bytes of a longer UTF-8 sequence would each turn into a character of their own.
std::string Utf16Le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace

TEST(ProfileFile, ReadsSectionsLinesAndValues) {
  const std::string text =
      "ignored=before any section\r\n"
      "[First]\r\n"
      "  key=value = with equals  \r\n"
      "line without equals\r\n"
      "; a comment\r\n"
      "\r\n"
      "Key=second of the same key\r\n"
      "[second]\n"
      "Quoted = \"a b\" \n"
      "[First]\n"
      "key=from the repeated section\n";
  for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, Utf16Le(text)}) {
    ProfileFile file;
    file.Parse(bytes);
    ASSERT_EQ(file.Sections().size(), 3u);
    EXPECT_EQ(file.Sections()[0].name, "First");
    // Blanks before a line are dropped but those after it stay; GetValue trims them later. The
    // repeated [First] is a section of its own, so its line is absent here.
    const std::vector<std::string> firstLines = {"key=value = with equals  ", "line without equals",
                                                 "Key=second of the same key"};
    EXPECT_EQ(file.Sections()[0].lines, firstLines);
    // The split is at the first "=", so the later one belongs to the value. "Key=second of the
    // same key" loses to the earlier line.
    EXPECT_EQ(file.GetValue("FIRST", "KEY"), "value = with equals");
    EXPECT_EQ(file.GetValue("Second", "quoted"), "a b");
    // SplitProfileLine gives such a line as both key and value, yet GetValue finds no value for
    // it.
    EXPECT_EQ(file.GetValue("First", "line without equals"), std::nullopt);
    EXPECT_EQ(file.GetValue("Missing", "key"), std::nullopt);
    EXPECT_EQ(file.FindSection("SECOND"), &file.Sections()[1]);
  }
  EXPECT_EQ(SplitProfileLine("a=b=c"), std::make_pair(std::string("a"), std::string("b=c")));
  EXPECT_EQ(SplitProfileLine("whole"), std::make_pair(std::string("whole"), std::string("whole")));
}

TEST(ProfileFile, WriteChangesOneKeyOnly) {
  ScratchDir dir;
  const std::string path = dir.File("config.ini");
  WriteText(path, "; keep me\r\n[DefaultLanguage]\r\ndefault=English\r\nOther=1\r\n\r\n[Languages]\r\nEnglish=English\r\n");
  // The existing line is found letter case aside and replaced whole, so the key takes the new
  // spelling: "default=English" becomes "Default=Deutsch".
  ASSERT_EQ(WriteProfileString(path, "defaultlanguage", "Default", "Deutsch"), 0);
  EXPECT_EQ(ReadText(path),
            "; keep me\r\n[DefaultLanguage]\r\nDefault=Deutsch\r\nOther=1\r\n\r\n[Languages]\r\nEnglish=English\r\n");
  ASSERT_EQ(WriteProfileString(path, "Languages", "Deutsch", "Deutsch"), 0);
  ASSERT_EQ(WriteProfileString(path, "New", "k", "v"), 0);
  EXPECT_EQ(ReadText(path),
            "; keep me\r\n[DefaultLanguage]\r\nDefault=Deutsch\r\nOther=1\r\n\r\n[Languages]\r\nEnglish=English\r\n"
            "Deutsch=Deutsch\r\n[New]\r\nk=v\r\n");
  // A value cannot add lines of its own; nothing is written.
  EXPECT_NE(WriteProfileString(path, "New", "k", "x\n[Injected]"), 0);
  EXPECT_EQ(ReadText(path).find("Injected"), std::string::npos);

  // A missing file is made; a UTF-16 file stays UTF-16.
  ASSERT_EQ(WriteProfileString(dir.File("fresh.ini"), "S", "k", "v"), 0);
  // With no older text to follow, lines end in "\n"; the additions to config.ini above took its
  // "\r\n".
  EXPECT_EQ(ReadText(dir.File("fresh.ini")), "[S]\nk=v\n");
  WriteText(dir.File("wide.ini"), Utf16Le("[S]\r\nk=old\r\n"));
  ASSERT_EQ(WriteProfileString(dir.File("wide.ini"), "S", "k", "new"), 0);
  EXPECT_EQ(ReadText(dir.File("wide.ini")), Utf16Le("[S]\r\nk=new\r\n"));
  // No temporary file is left beside them.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  // config.ini, fresh.ini and wide.ini.
  EXPECT_EQ(entries, 3u);
}

// A FIFO in the place of a settings file (the program folder's config.ini, a language file,
// the user's INI) is refused at once, never waited on; a write puts a real file in its place.
TEST(ProfileFile, AFifoIsRefusedWithoutWaiting) {
  ScratchDir dir;
  const std::string path = dir.File("config.ini");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ProfileFile file;
  EXPECT_FALSE(file.Load(path));
  EXPECT_TRUE(file.Sections().empty());
  ASSERT_EQ(WriteProfileString(path, "Settings", "Key", "value"), 0);
  ASSERT_TRUE(file.Load(path));
  EXPECT_EQ(file.GetValue("settings", "key"), "value");
}

TEST(ProfileFile, SectionsAreFoundByNameLetterCaseAside) {
  ProfileFile file;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "[Name" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
  // This repeats Name3 as the section at index 20000: it counts as a section, but a lookup must
  // still reach index 3.
  text += "[NAME3]\nk=late\n";
  file.Parse(text);
  ASSERT_EQ(file.Sections().size(), 20001u);
  EXPECT_EQ(file.GetValue("name3", "K"), "3");
  EXPECT_EQ(file.FindSection("NAME19999"), &file.Sections()[19999]);
  EXPECT_EQ(file.FindSection("Name20000"), nullptr);
  // A second Parse replaces everything, so names from the first text must no longer be found.
  file.Parse("[Other]\nk=1\n");
  EXPECT_EQ(file.FindSection("Name3"), nullptr);
  EXPECT_NE(file.FindSection("OTHER"), nullptr);
}
