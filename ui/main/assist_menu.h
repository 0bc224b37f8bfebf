#pragma once
// The assist menu of the main window: Help, Language (one item per language, the current one
// marked), FAQ, About, Support and Exit. The chosen item's work runs after the menu has
// closed. Web pages come from the online settings and are opened only as http or https
// addresses, by the desktop's opener, as one argument; an empty address opens nothing. Where
// no browser takes the page (no opener, or it fails), and with root rights (no browser runs as
// root), a box gives the address instead.
//
// The first page address fetches the settings document (seconds against a slow server): every
// address is looked up on a worker, one after the other, under a busy cursor, and its page
// opens when it arrives; the window goes on meanwhile.
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/recover/folder_opener.h"

class CLanguageManager;
class QAction;
class QMenu;
class QPoint;
class QThread;
class QWidget;

enum class AssistPage { kHelp, kFaq, kAbout, kSupport };

class CAssistMenu {
 public:
  explicit CAssistMenu(QWidget* window);
  ~CAssistMenu();

  // The menu with its texts of the section "MenuWnd" and the language list; rebuilt per
  // opening so that it always shows the current language's texts.
  std::unique_ptr<QMenu> Build();
  // Opens the menu at a screen point and runs the chosen item.
  void Popup(const QPoint& screenPoint);
  // Runs the item that the action stands for ("item_help", ..., or a language name).
  void Run(const QAction* action);

  // The address of a page (by default the online settings'); tests give their own. Called on
  // a worker thread.
  std::function<std::string(AssistPage page)> pageAddress;
  // Opens an address (by default OpenInBrowser); false when it was not opened.
  std::function<bool(const std::string& address)> openPage;
  // The desktop's opener that OpenInBrowser starts (tests give their own).
  std::string browserOpener = CFolderOpener::kDefaultOpener;
  // Started with root rights and no desktop user to open pages as: pages are never opened,
  // their address is shown.
  bool withRootRights;
  // The address in the desktop's browser, as the desktop user; the box of the address when
  // no browser could take it (told once the opener has failed). False when nothing started.
  bool OpenInBrowser(const std::string& address);
  // The languages offered and switched (null: the program's own manager).
  CLanguageManager* languageManager = nullptr;
  // The last address handed to openPage (empty when none was).
  const std::string& LastOpened() const { return lastOpened_; }
  // Whether a page's address is still being looked up (its page not yet opened).
  bool LookingUp() const { return !pendingPages_.empty(); }

 private:
  void OpenPage(AssistPage page);
  void LookUpNextPage();
  void OnAddressArrived(const std::string& address);
  void SwitchLanguage(const std::string& name);
  void Exit();
  CLanguageManager& Languages() const;

  QWidget* window_;
  std::string lastOpened_;
  // The pages asked for and not yet opened, the first one being looked up by lookup_.
  std::deque<AssistPage> pendingPages_;
  std::unique_ptr<QThread> lookup_;
  QObject arrivals_;  // the context of the lookups' results: gone with the menu
  std::vector<std::unique_ptr<CFolderOpener>> browserOpeners_;  // one per page still watched
};

// The settings' address of a page: help and support the help page, FAQ the FAQ page, about
// the product page.
std::string OnlinePageAddress(AssistPage page);
// Why a page's address is shown in place of the page.
enum class PageNotice { kRootRights, kNoBrowser };
// The box that gives a page's address.
void ShowWebPageNotice(QWidget* parent, const std::string& address, PageNotice why);
// The text of that box: a line saying why and what to do, then the address on a line of its own.
QString WebPageNotice(const std::string& address, PageNotice why = PageNotice::kRootRights);
// Whether an address may be opened: http or https, nothing else, never empty.
bool IsOpenableWebAddress(const std::string& address);
