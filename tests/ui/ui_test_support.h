#pragma once
#include <unistd.h>

#include <QString>
#include <functional>
#include <map>
#include <string>

#include "test_account.h"
#include "test_support.h"
#include "ui/base/language_texts.h"

class QTextEdit;
class QWidget;

// Runs `action` inside the modal run that starts next, once its window is on screen and has
// had its "windowinit". Fails the test (and closes the window with 2) when no modal window
// turns up within a few seconds. With a class name, only a modal window of that class (or one
// derived from it) counts; other modal windows meanwhile are passed over.
void RunInModalLoop(std::function<void(QWidget* modal)> action, const char* className = nullptr);

// The language texts of a test: section -> key -> text. Restores the language manager when it
// goes out of scope.
class ScopedLanguageTable {
 public:
  using Table = std::map<std::string, LanguageTexts, std::less<>>;
  explicit ScopedLanguageTable(Table table);
  ~ScopedLanguageTable();
  ScopedLanguageTable(const ScopedLanguageTable&) = delete;
  ScopedLanguageTable& operator=(const ScopedLanguageTable&) = delete;

 private:
  Table table_;
};

// The labels and buttons under `root` whose text does not fit their control, one a line as
// "name: text (needs WxH, has WxH)"; empty when all fit: a one-line text wider or taller than its control, a
// word-wrapped one taller than its label at the label's width. Labels that shorten their text
// by design (SetElidedText) and hidden controls are passed over.
std::string TextsThatDoNotFit(const QWidget* root);

// Every layout file of the skin bundle ("xml/....ui").
QStringList AllSkinLayouts();

// As root the players run as the desktop user: for the object's life an account made for the
// test (its home in `scratch`) is the desktop user, and `scratch`, where stand-ins write what
// they saw, is its own. ready() is false as root when no account could be made (tests skip).
class DesktopUserForPlayers {
 public:
  explicit DesktopUserForPlayers(const std::string& scratch);
  bool ready() const { return ::geteuid() != 0 || account_.made(); }
  // The path the players get the media by: the descriptor as root, else the file's own.
  static std::string MediaPathSeen(const std::string& media);
  // A folder for the stand-in players outside the user's folder, where only root can change
  // the way to them as to an installed program.
  std::string InstalledFolder(const std::string& name) const { return installed_.File(name); }

 private:
  ScratchDir installed_;
  TestAccount account_;
  ScopedDesktopUser desktop_;
};

// A folder with stand-in players "Player" and "Player1": shell scripts with the given bodies.
std::string MakeProgramFolder(const std::string& folder, const std::string& playerBody,
                              const std::string& audioPlayerBody = "exit 0");

// The number of pictures in the box.
int BoxPictures(QTextEdit* edit);
