/*
 * Tests CLanguageManager on real files. Tests put config.ini and the language files in place
 * before they construct the manager, which takes its language from config.ini, and then read texts
 * back through GetSection and GetMessageText. Together they pin the parsing rules, the fallback to
 * English and the promise that section references stay usable over a language switch.
 */
#include "services/language_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/profile_file.h"
#include "services/text_format.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A program folder of its own: the shipped English.ini, the fixtures' config.ini and second
// language, and whatever a test adds.
class ProgramFolder {
 public:
  // Works on copies because a language switch writes config.ini and tests overwrite files; the
  // shared originals must stay as they are.
  ProgramFolder() {
    fs::create_directories(Languages());
    fs::copy_file(CORV_PROGRAM_FILES "/Languages/English.ini", Languages() + "English.ini");
    fs::copy_file(CORV_SERVICES_FIXTURES "/Languages/Deutsch.ini", Languages() + "Deutsch.ini");
    fs::copy_file(CORV_SERVICES_FIXTURES "/config.ini", path() + "config.ini");
  }
  std::string path() const { return dir_.path() + "/"; }
  std::string Languages() const { return path() + "Languages/"; }
  void Write(const std::string& relative, std::string_view text) const {
    std::ofstream(path() + relative, std::ios::binary) << text;
  }

 private:
  ScratchDir dir_;
};

}  // namespace

TEST(LanguageManager, LoadsTheChosenLanguage) {
  ProgramFolder folder;
  CLanguageManager manager(folder.path());
  EXPECT_EQ(manager.GetCurrentLanguage(), "English");
  const std::vector<std::pair<std::string, std::string>> list = {{"English", "English"}, {"Deutsch", "Deutsch"}};
  EXPECT_EQ(manager.LanguageList(), list);
  EXPECT_EQ(manager.GetSection("MainWnd").Get("BtnScan"), "Scan");
  EXPECT_EQ(manager.GetMessageText("MSG0708"), "Time remaining: ");  // leads into the duration
  EXPECT_EQ(manager.GetMessageText("MSG0215"), "");
  EXPECT_TRUE(manager.GetSection("NoSuchWnd").GetEntries().empty());
}

TEST(LanguageManager, FileSemantics) {
  ProgramFolder folder;
  // In the list, the part before "=" is the name and the part after it the label. A line without
  // "=" serves as both, and a repeated name stays as a further entry, in file order.
  folder.Write("config.ini",
               "[DefaultLanguage]\nDefault=Test\n[Languages]\nTest=Test Language\nPlain line\n"
               "Test=Duplicate kept\n");
  // A line splits at its first "=", so "key=a=b" gives "a=b". The first of two equal keys wins,
  // and keys are told apart by letter case, so "Key" has its own text.
  folder.Write("Languages/Test.ini",
               "[One]\nkey=a=b\nkey=second text of key\nKey=other case\nline without equals\n"
               "[Two]\nkey=two\n");
  CLanguageManager manager(folder.path());
  const std::vector<std::pair<std::string, std::string>> list = {
      {"Test", "Test Language"}, {"Plain line", "Plain line"}, {"Test", "Duplicate kept"}};
  EXPECT_EQ(manager.LanguageList(), list);
  const LanguageSection& one = manager.GetSection("One");
  EXPECT_EQ(one["key"], "a=b");
  EXPECT_EQ(one["Key"], "other case");
  EXPECT_EQ(one["line without equals"], "line without equals");
  EXPECT_EQ(manager.GetSection("Two")["key"], "two");
  EXPECT_EQ(manager.GetSection("one")["key"], "");  // section names are exact
}

TEST(LanguageManager, LongLinesAreCutAtTheirLimit) {
  ProgramFolder folder;
  folder.Write("config.ini", "[DefaultLanguage]\nDefault=Long\n");
  folder.Write("Languages/Long.ini", "[S]\nk=" + std::string(2000, 'x') + "\n");
  CLanguageManager manager(folder.path());
  // The limit counts the whole line, so the two characters of "k=" come off it and the text is cut
  // to what remains.
  EXPECT_EQ(manager.GetSection("S")["k"], std::string(CLanguageManager::kMaxLanguageLineChars - 2, 'x'));
}

TEST(LanguageManager, SwitchingRefillsSectionsHeldByWindows) {
  ProgramFolder folder;
  CLanguageManager manager(folder.path());
  // These references are taken before the switch and read after it. A switch must refill the same
  // objects: replacing them would leave a holder with old texts or a dangling reference.
  const LanguageSection& mainWnd = manager.GetSection("MainWnd");
  const LanguageSection& messages = manager.GetSection("Messages");
  const LanguageSection& menu = manager.GetSection("MenuWnd");
  ASSERT_EQ(mainWnd["BtnPrev"], "Back");

  EXPECT_EQ(manager.SetDefaultLanguage("Deutsch"), 1);
  EXPECT_EQ(manager.GetCurrentLanguage(), "Deutsch");
  EXPECT_EQ(&manager.GetSection("MainWnd"), &mainWnd);
  EXPECT_EQ(mainWnd["BtnPrev"], "Zur\u00fcck");
  EXPECT_EQ(FormatText(messages["MSG0804"], {"1.50 KB", 3}), "Ausgew\u00e4hlt: 1.50 KB in 3 Dateien");
  EXPECT_EQ(menu["item_exit"], "");  // a section the new file lacks is empty, and still there
  EXPECT_EQ(manager.LanguageList().size(), 2u);
  // The choice must also reach the disk, so it is read back with a separate ProfileFile and not
  // through the manager.
  ProfileFile config;
  ASSERT_TRUE(config.Load(folder.path() + "config.ini"));
  EXPECT_EQ(config.GetValue("DefaultLanguage", "Default"), "Deutsch");

  manager.SetDefaultLanguage("English");
  // The section was emptied under Deutsch; switching back must fill it again through the same
  // reference.
  EXPECT_EQ(menu["item_exit"], "Exit");
}

TEST(LanguageManager, NamesThatLeaveTheLanguageFolderGiveEnglish) {
  ProgramFolder folder;
  // Lies one level above Languages: if "../Secret" were joined to that folder unchecked, BtnScan
  // would read "outside".
  folder.Write("Secret.ini", "[MainWnd]\nBtnScan=outside\n");
  for (const std::string& name : std::vector<std::string>{"", "../Secret", "..", "sub/English", "sub\\English", std::string(64, 'a')}) {
    SCOPED_TRACE(name);
    folder.Write("config.ini", "[DefaultLanguage]\nDefault=" + name + "\n");
    CLanguageManager manager(folder.path());
    EXPECT_EQ(manager.GetCurrentLanguage(), "English");
    EXPECT_EQ(manager.GetSection("MainWnd")["BtnScan"], "Scan");
  }
  // Nor can the menu's choice write such a name.
  CLanguageManager manager(folder.path());
  // config.ini still holds the 64 letter name of the last round, so the manager starts in English
  // by fallback and must stay there.
  manager.SetDefaultLanguage("../Secret");
  EXPECT_EQ(manager.GetCurrentLanguage(), "English");
  EXPECT_EQ(manager.GetSection("MainWnd")["BtnScan"], "Scan");
}

TEST(LanguageManager, MissingFilesGiveEnglishAndEmptyTexts) {
  ScratchDir empty;
  CLanguageManager manager(empty.path() + "/");
  // English is the reported name even with no file behind it; only the texts are empty.
  EXPECT_EQ(manager.GetCurrentLanguage(), "English");
  EXPECT_TRUE(manager.LanguageList().empty());
  EXPECT_EQ(manager.GetMessageText("MSG0101"), "");

  // No program folder: nothing is read from the working folder either.
  ProgramFolder working;
  const std::string before = fs::current_path();
  // The working folder now holds a full set of files, so a manager that joined "" and "config.ini"
  // into a relative path would find "Scan". The old folder is restored before the checks because
  // it is shared by the whole process.
  fs::current_path(working.path());
  CLanguageManager unresolved("");
  fs::current_path(before);
  EXPECT_EQ(unresolved.GetSection("MainWnd")["BtnScan"], "");
  EXPECT_TRUE(unresolved.LanguageList().empty());
}

// Every key the program looks up is in English.ini, with the placeholders its caller fills;
// a translation that is shipped carries the same placeholders as English.
TEST(LanguageManager, ShippedTextsHoldEveryKeyTheProgramReads) {
  ProgramFolder folder;
  CLanguageManager english(folder.path());
  std::ifstream table(CORV_SOURCE_DIR "/tests/services/language_keys.txt");
  ASSERT_TRUE(table);
  std::string line;
  int keys = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string section, key, kinds;
    // A row holds a section, a key and its placeholder kinds, "-" meaning none. Blank lines, "#"
    // lines and rows with fewer than three fields are skipped.
    if (line.empty() || line[0] == '#' || !(fields >> section >> key >> kinds)) continue;
    ++keys;
    SCOPED_TRACE(section + " " + key);
    const LanguageSection& texts = english.GetSection(section);
    // Contains is asked first because operator[] gives an empty text for a missing key and could
    // not tell the two apart.
    ASSERT_TRUE(texts.Contains(key));
    EXPECT_FALSE(texts[key].empty());
    EXPECT_EQ(PlaceholderKinds(texts[key]), kinds == "-" ? "" : kinds);
  }
  // Without this, a table that yields no rows would let the test pass with no key checked.
  EXPECT_GT(keys, 0);
  ProfileFile englishFile;
  ASSERT_TRUE(englishFile.Load(CORV_PROGRAM_FILES "/Languages/English.ini"));
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.Languages())) {
    const std::string name = entry.path().stem().string();
    // Switching acts on this second manager, so english keeps its loaded texts for the comparison.
    CLanguageManager other(folder.path());
    other.SetDefaultLanguage(name);
    for (const ProfileSection& section : englishFile.Sections()) {
      // Walks the other language's keys: one it lacks is no failure, while one that English lacks
      // is compared with an empty text.
      for (const auto& [key, text] : other.GetSection(section.name).GetEntries()) {
        SCOPED_TRACE(name + " " + section.name + " " + key);
        EXPECT_EQ(PlaceholderKinds(text), PlaceholderKinds(english.GetSection(section.name)[key]));
      }
    }
  }
}

// A FIFO in the place of config.ini or of the language file is refused at once: the program
// starts in English instead of waiting for a writer.
TEST(LanguageManager, AFifoInThePlaceOfItsFilesIsNotWaitedFor) {
  for (const char* planted : {"config.ini", "Languages/English.ini"}) {
    SCOPED_TRACE(planted);
    ProgramFolder folder;
    fs::remove(folder.path() + planted);
    ASSERT_EQ(::mkfifo((folder.path() + planted).c_str(), 0600), 0);
    CLanguageManager manager(folder.path());
    EXPECT_EQ(manager.GetCurrentLanguage(), "English");
    // With config.ini replaced, English.ini can still be read and gives "Scan"; with English.ini
    // replaced, only the language name is left and the text is empty.
    const bool english = std::string(planted) == "config.ini";
    EXPECT_EQ(manager.GetSection("MainWnd").Get("BtnScan"), english ? "Scan" : "");
  }
}

// A file of many sections is read section by section as a small one is: the first section of
// a name (letter case aside) gives the texts of every section of that name.
TEST(LanguageManager, AFileOfManySectionsKeepsTheFirstSectionOfEachName) {
  ProgramFolder folder;
  folder.Write("config.ini", "[DefaultLanguage]\nDefault=Many\n");
  // Comparing each section with all earlier ones would take about 60000 * 60000 / 2 = 1.8 billion
  // comparisons here.
  constexpr int kSections = 60000;
  std::string text;
  for (int i = 0; i < kSections; ++i) text += "[S" + std::to_string(i) + "]\nk=v" + std::to_string(i) + "\n";
  // These come after all numbered sections: "s5" differs from "S5" only in case, "S7" is an exact
  // repeat.
  for (int i = 0; i < 100; ++i) text += "[s5]\nk=late\nextra=late\n[S7]\nk=late\n";
  folder.Write("Languages/Many.ini", text);
  CLanguageManager manager(folder.path());
  EXPECT_EQ(manager.GetSection("S0")["k"], "v0");
  EXPECT_EQ(manager.GetSection("S59999")["k"], "v59999");
  EXPECT_EQ(manager.GetSection("S7")["k"], "v7");
  // The file does hold the spelling "s5", so it can be asked for, but its texts come from the
  // earlier "S5": k is "v5", not "late", and extra is absent.
  EXPECT_EQ(manager.GetSection("s5")["k"], "v5");
  EXPECT_EQ(manager.GetSection("s5")["extra"], "");
  // Merging the late sections in would have added extra and made this two.
  EXPECT_EQ(manager.GetSection("S5").GetEntries().size(), 1u);
}
