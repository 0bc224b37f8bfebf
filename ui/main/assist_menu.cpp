#include "ui/main/assist_menu.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cctype>

#include "platform/child_account.h"
#include "platform/http_get.h"
#include "services/language_manager.h"
#include "services/online_settings.h"
#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "ui/base/skin_loader.h"
#include "ui/main/main_wnd.h"

namespace {

struct MenuItem {
  const char* name;
  const char* placeholder;
  const char* icon;
};
constexpr MenuItem kHelp{"item_help", "Help", "menu_help.png"};
constexpr MenuItem kLanguage{"item_language", "Language", "menu_language.png"};
constexpr MenuItem kFaq{"item_faq", "FAQ", "menu_faq.png"};
constexpr MenuItem kAbout{"item_about", "About", "menu_about.png"};
constexpr MenuItem kSupport{"item_support", "Support", "menu_support.png"};
constexpr MenuItem kExit{"item_exit", "Exit", "menu_exit.png"};

// The action's kind: an item of the menu, or a language of the sub-menu.
constexpr char kLanguageProperty[] = "languageName";

QString ItemText(const LanguageTexts& texts, const MenuItem& item) {
  const auto it = texts.find(item.name);
  return it != texts.end() && !it->second.empty() ? QString::fromStdString(it->second)
                                                  : QString::fromLatin1(item.placeholder);
}

QAction* AddItem(QMenu* menu, const LanguageTexts& texts, const MenuItem& item) {
  QAction* action = menu->addAction(QIcon(SkinResourcePath(QString::fromLatin1(item.icon))),
                                    ItemText(texts, item));
  action->setObjectName(QString::fromLatin1(item.name));
  return action;
}

}  // namespace

std::string OnlinePageAddress(AssistPage page) {
  const COnlineSettings& settings = COnlineSettings::Instance();
  switch (page) {
    case AssistPage::kFaq:
      return settings.FaqPageUrl();
    case AssistPage::kAbout:
      return settings.SitePageUrl();
    case AssistPage::kHelp:
    case AssistPage::kSupport:
      break;
  }
  return settings.HelpPageUrl();
}

bool IsOpenableWebAddress(const std::string& address) {
  const auto startsWith = [&](const char* scheme) {
    const std::string s(scheme);
    if (address.size() <= s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(address[i])) != s[i]) return false;
    }
    return true;
  };
  return startsWith("http://") || startsWith("https://");
}

void ShowWebPageNotice(QWidget* parent, const std::string& address, PageNotice why) {
  CMessageBox box;
  box.ShowMessage(MESSAGE_BOX_INFORMATION, parent, WebPageNotice(address, why), 420, 140);
}

// The box's label shows plain text, so the address appears exactly as it is.
QString WebPageNotice(const std::string& address, PageNotice why) {
  const bool root = why == PageNotice::kRootRights;
  std::string text = GetLanguageText("Messages", root ? "PageAddressAsRoot" : "PageAddressNoBrowser");
  if (text.empty())
    text = root ? "Open this page in your web browser:" : "No web browser could open this page. Its address is:";
  return QString::fromStdString(text + "\n" + address);
}

// Started with root rights (to read raw disks), the browser opens as the desktop user; with no
// desktop user it would be root's: the address is shown instead, for the user to open in the
// browser of the desktop. A desktop without a browser makes the opener fail: the user learns
// the address all the same.
bool CAssistMenu::OpenInBrowser(const std::string& address) {
  if (withRootRights) {
    ShowWebPageNotice(window_, address, PageNotice::kRootRights);
    return false;
  }
  if (!IsWebAddress(address)) return false;  // the opener gets a plain http(s) address only
  // Openers that have ended go once their own handling is over (one may be showing its box).
  for (auto& ended : browserOpeners_) {
    if (!ended->Watching()) ended.release()->deleteLater();
  }
  browserOpeners_.erase(std::remove(browserOpeners_.begin(), browserOpeners_.end(), nullptr),
                        browserOpeners_.end());
  auto opener = std::make_unique<CFolderOpener>();
  opener->opener = browserOpener;
  opener->Open(address, [window = QPointer<QWidget>(window_), address] {
    ShowWebPageNotice(window, address, PageNotice::kNoBrowser);
  });
  if (!opener->Watching()) return false;  // it could not start: the box has been shown
  browserOpeners_.push_back(std::move(opener));
  return true;
}

CAssistMenu::CAssistMenu(QWidget* window)
    : pageAddress(OnlinePageAddress),
      openPage([this](const std::string& address) { return OpenInBrowser(address); }),
      withRootRights(!CanStartForDesktopUser()),
      window_(window) {}

// A lookup still running ends within the hosts' timeouts; its page is not opened.
CAssistMenu::~CAssistMenu() {
  if (lookup_) {
    lookup_->disconnect();
    lookup_->wait();
  }
  if (!pendingPages_.empty()) QGuiApplication::restoreOverrideCursor();
}

std::unique_ptr<QMenu> CAssistMenu::Build() {
  const LanguageTexts texts = GetLanguageSection("MenuWnd");
  auto menu = std::make_unique<QMenu>(window_);
  menu->setObjectName(QStringLiteral("menu_assist"));
  AddItem(menu.get(), texts, kHelp);

  QMenu* languages = menu->addMenu(QIcon(SkinResourcePath(QString::fromLatin1(kLanguage.icon))),
                                   ItemText(texts, kLanguage));
  languages->setObjectName(QString::fromLatin1(kLanguage.name));
  languages->menuAction()->setObjectName(QString::fromLatin1(kLanguage.name));
  auto* group = new QActionGroup(languages);
  const CLanguageManager& manager = Languages();
  const std::string current = manager.GetCurrentLanguage();
  for (const auto& [name, display] : manager.LanguageList()) {
    QAction* action = languages->addAction(QString::fromStdString(display));
    action->setObjectName(QString::fromStdString(name));
    action->setProperty(kLanguageProperty, QString::fromStdString(name));
    action->setCheckable(true);
    action->setChecked(name == current);  // the marker of the current language
    group->addAction(action);
  }
  // No languages: the item has nothing to open.
  languages->menuAction()->setEnabled(!languages->actions().isEmpty());

  AddItem(menu.get(), texts, kFaq);
  menu->addSeparator();
  AddItem(menu.get(), texts, kAbout);
  AddItem(menu.get(), texts, kSupport);
  menu->addSeparator();
  AddItem(menu.get(), texts, kExit);
  return menu;
}

void CAssistMenu::Popup(const QPoint& screenPoint) {
  const std::unique_ptr<QMenu> menu = Build();
  QPointer<QAction> chosen = menu->exec(screenPoint);
  // The menu has closed: its item's work runs outside its event loop.
  if (chosen) Run(chosen);
}

void CAssistMenu::Run(const QAction* action) {
  if (action == nullptr) return;
  const QVariant language = action->property(kLanguageProperty);
  if (language.isValid()) {
    SwitchLanguage(language.toString().toStdString());
    return;
  }
  const QString name = action->objectName();
  if (name == QLatin1String(kHelp.name)) {
    OpenPage(AssistPage::kHelp);
  } else if (name == QLatin1String(kFaq.name)) {
    OpenPage(AssistPage::kFaq);
  } else if (name == QLatin1String(kAbout.name)) {
    OpenPage(AssistPage::kAbout);
  } else if (name == QLatin1String(kSupport.name)) {
    OpenPage(AssistPage::kSupport);
  } else if (name == QLatin1String(kExit.name)) {
    Exit();
  }
}

void CAssistMenu::OpenPage(AssistPage page) {
  pendingPages_.push_back(page);
  if (pendingPages_.size() > 1) return;  // its turn comes after the lookup that runs
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  LookUpNextPage();
}

void CAssistMenu::LookUpNextPage() {
  auto address = std::make_shared<std::string>();
  lookup_.reset(QThread::create([lookup = pageAddress, page = pendingPages_.front(), address] {
    if (lookup) *address = lookup(page);
  }));
  QObject::connect(lookup_.get(), &QThread::finished, &arrivals_,
                   [this, address] { OnAddressArrived(*address); });
  lookup_->start();
}

void CAssistMenu::OnAddressArrived(const std::string& address) {
  lookup_->wait();
  pendingPages_.pop_front();
  if (pendingPages_.empty()) {
    QGuiApplication::restoreOverrideCursor();
  } else {
    LookUpNextPage();
  }
  if (!IsOpenableWebAddress(address)) return;  // empty or not a web page: nothing opens
  lastOpened_ = address;
  if (openPage) openPage(address);
}

CLanguageManager& CAssistMenu::Languages() const {
  return languageManager != nullptr ? *languageManager : CLanguageManager::Instance();
}

void CAssistMenu::SwitchLanguage(const std::string& name) {
  Languages().SetDefaultLanguage(name);
  if (auto* main = qobject_cast<CMainWnd*>(window_)) main->PostLanguageChanged();
}

// The main window closes as its close button closes it (its sources and engines are freed),
// and with it the event loop ends.
void CAssistMenu::Exit() {
  if (window_ != nullptr && window_->close()) QCoreApplication::quit();
}
