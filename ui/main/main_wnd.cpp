/*
 * Builds the main window from the skin layouts and drives a wizard of four pages by control name.
 * Create loads the layouts, lets Init find the controls and make the page controllers, then
 * connects the controls' signals; a queued "windowinit" fills in texts and sources and shows the
 * start page. A click or control notification goes through DispatchNotify to Notify, which picks a
 * handler by type and then by sender. The handlers set the shared mode fields (imageMode_,
 * scanMode_), show a step or pass the work to a controller. Work asked for from inside a dialog
 * waits in RunAfterModal until no modal window is open.
 */
#include "ui/main/main_wnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "services/text_format.h"
#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "ui/base/recovery_application.h"
#include "ui/base/skin_loader.h"
#include "ui/base/window_frame.h"
#include "ui/controls/skin_image.h"
#include "ui/controls/control_registry.h"
#include "ui/controls/inline_markup.h"
#include "ui/controls/tree_list.h"
#include "ui/main/assist_menu.h"
#include "ui/main/markup_text.h"
#include "ui/main/preview_control.h"
#include "ui/main/scan_control.h"
#include "ui/main/source_page.h"
#include "ui/preview/preview_data.h"
#include "ui/results/found_file_results.h"
#include "ui/results_page/file_type_page.h"
#include "ui/results_page/results_page.h"

namespace {

constexpr char kSkinFile[] = "xml/skin.ui";
constexpr char kProductName[] = "Corvanta File Recovery (Commercial)";
constexpr char kNextStepText[] = "Please select disk media for next step!";
// Used by Create and again by ShowWindowButtons, which puts this width back when the window leaves
// the maximised state.
constexpr int kResizeBorder = 4;

// The pages of TabPage, in order, with the page widget each layout goes into.
struct PageLayout {
  const char* host;
  const char* layout;
};
// The order here does not choose the page on screen: each layout goes into the host widget of its
// name, while the page index comes from the MainPage enum and must match the order of TabPage in
// the skin.
constexpr PageLayout kPages[] = {
    {"PageControlPanel", "xml/ControlPanel.ui"},
    {"PageScanDisk", "xml/ScanDisk.ui"},
    {"PageFileType", "xml/FileType.ui"},
    {"PageRecoverFile", "xml/RecoverFile.ui"},
};

// Banner and logo are plain file names that ShowStepBar resolves with SkinResourcePath; the colour
// is in the skin's "#AARRGGBB" form and passes through CssColor.
struct StepLook {
  const char* banner;
  const char* logo;
  const char* txt1Color;
};
constexpr StepLook kScanLook{"banner_bg.png", "scan_files.png", "#FF0089BE"};
constexpr StepLook kFileTypeLook{"banner_bg2.png", "advance_scan.png", "#FFE47100"};
constexpr StepLook kRecoverLook{"banner_bg1.png", "recover_file.png", "#FF316D1E"};

// The skin's "#AARRGGBB" as a style sheet colour.
QString CssColor(const char* argb) {
  const QString text = QString::fromLatin1(argb);
  // Nine characters mean that an alpha pair is present; it is dropped, so "#FF0089BE" becomes
  // "#0089BE". A text of another length is returned unchanged.
  return text.size() == 9 ? QLatin1Char('#') + text.mid(3) : text;
}

// A language text shown as it is inside markup.
QString Plain(const QString& text) { return EscapeMarkup(text); }

// Compares the object name exactly, case included; a null sender matches no name, so callers need
// no check of their own.
bool Is(const QObject* sender, const char* name) {
  return sender != nullptr && sender->objectName() == QLatin1String(name);
}

// Accepts null, so a control that the skin does not have is skipped and the rest of the step is
// still shown.
void SetShown(QWidget* control, bool shown) {
  if (control != nullptr) control->setVisible(shown);
}

void RegisterControlsOnce() {
  // The static's initialiser runs on the first call and not again, so a second window would not
  // register the factories twice.
  static const bool registered = [] {
    RegisterProgramControls(RegisterControlFactory);
    return true;
  }();
  (void)registered;
}

}  // namespace

// Sets up the bare window only. The controls and controllers are null until Create has run, and
// IsInitialised turns true later still, at the end of OnWindowInit.
CMainWnd::CMainWnd() {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // Closing hides the window and does not delete it; whoever made the window destroys it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setObjectName(QString::fromLatin1(kMainWindowClassName));
  setWindowTitle(QString::fromLatin1(kProductName));
  resize(800, 500);
}

CMainWnd::~CMainWnd() {
  // The pages let go of the found files and the sources before the sources (and their
  // engines) go.
  resultsPage_.reset();
  fileTypePage_.reset();
  previewControl_.reset();
  scanControl_.reset();
  sourcePage_.reset();
  sources_.Clear();
}

// The order matters: the control factories are registered before the first layout loads, the pages
// are loaded before Init looks for their controls, and the signals are connected last.
void CMainWnd::Create() {
  RegisterControlsOnce();
  QString error;
  QWidget* root = LoadSkinLayout(QString::fromLatin1(kSkinFile), this, &error);
  if (root == nullptr) FailLoadResource(error);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(root);
  setStyleSheet(SkinStyleSheet());
  BuildPages();
  frame_ = new CWindowFrame(this);
  frame_->SetCaption(CWindowFrame::ParseCaption(root->property("caption").toString()));
  frame_->SetResizeBorder(kResizeBorder);
  // The skin's size replaces the created one, and is the smallest the window gets.
  setMinimumSize(root->minimumSize());
  // The larger value of each dimension wins: a skin size of 780 x 520 with a minimum of 800 x 500
  // gives 800 x 520.
  resize(root->size().expandedTo(root->minimumSize()));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The available area leaves out desktop panels. With 1920 x 1040 at the origin and a window of
    // 800 x 500, the centres (959, 519) and (399, 249) put the window at (560, 270).
    move(screen->availableGeometry().center() - rect().center());
  }
  // Runs before RouteNotifications, because routing connects only the controls that exist at that
  // moment; those the page controllers add under the skin's root while Init makes them are then
  // included.
  Init();
  RouteNotifications(root);
  // The window is the context object of the queued call, so the call is dropped if the window is
  // destroyed before the event loop reaches it.
  QMetaObject::invokeMethod(
      this, [this] { DispatchNotify(QStringLiteral("windowinit"), this, nullptr); },
      Qt::QueuedConnection);
}

void CMainWnd::BuildPages() {
  for (const PageLayout& page : kPages) {
    auto* host = findChild<QWidget*>(QString::fromLatin1(page.host));
    // A skin without this host simply lacks the page, while a host whose layout fails to load ends
    // the program.
    if (host == nullptr) continue;
    QString error;
    QWidget* content = LoadSkinLayout(QString::fromLatin1(page.layout), host, &error);
    if (content == nullptr) FailLoadResource(error);
    if (host->layout() == nullptr) new QVBoxLayout(host);
    host->layout()->addWidget(content);
  }
}

// The pages and their controls are built after the bar below them; Tab reads the window from top
// to bottom, so the bar's buttons come after the page's controls.
void CMainWnd::PutButtonBarLastInTabOrder() {
  auto* bar = FindControl(QStringLiteral("ToolBtn"));
  if (bar == nullptr) return;
  // Each pass moves one button to the end of the focus chain, so the buttons end up in the order
  // of this list. For A, B, C the chain becomes ..., A, then ..., A, B, then ..., A, B, C. A
  // repeated call gives the same order, which lets ShowStepBar run this on each step.
  for (QAbstractButton* button : bar->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
    // The last control that takes the focus: labels made by the pages since take none, and
    // the tab order is not changed through them.
    QWidget* last = previousInFocusChain();
    while (last != this && last->focusPolicy() == Qt::NoFocus) last = last->previousInFocusChain();
    // The first test covers a button that is already last, such as a lone button in the bar: it
    // cannot be placed after itself.
    if (last != button && last != this) setTabOrder(last, button);
  }
}

void CMainWnd::Init() {
  // The three finders return null when the name is missing or the control has another class, so
  // the members they fill may be null and are checked before use. They are QPointers and also turn
  // null when their control is deleted.
  const auto button = [this](const char* name) { return FindControl<QAbstractButton>(QString::fromLatin1(name)); };
  const auto widget = [this](const char* name) { return FindControl<QWidget>(QString::fromLatin1(name)); };
  const auto label = [this](const char* name) { return FindControl<QLabel>(QString::fromLatin1(name)); };
  btnAssist_ = button("BtnAssist");
  btnScan_ = button("BtnScan");
  btnAdvanceScan_ = button("BtnAdvanceScan");
  btnLoadImage_ = button("BtnLoadImage");
  btnRecover_ = button("BtnRecover");
  btnPrev_ = button("BtnPrev");
  btnNext_ = button("BtnNext");
  btnCreateImage_ = button("BtnCreateImage");
  toolBar1_ = widget("ToolBar1");
  toolBar2_ = widget("ToolBar2");
  toolBar3_ = widget("ToolBar3");
  toolBtn_ = widget("ToolBtn");
  subBar1_ = widget("SubBar1");
  subBar2_ = widget("SubBar2");
  tabScan_ = button("TabScan");
  tabFileType_ = button("TabFileType");
  tabRecover_ = button("TabRecover");
  tabPage_ = FindControl<QStackedWidget>(QStringLiteral("TabPage"));
  selectedFileInfo_ = label("SelectedFileInfo");
  toolBar2Logo_ = label("ToolBar2Logo");
  typeTree_ = widget("TypeTree");
  fileList_ = widget("FileList");
  diskList_ = widget("DiskList");
  txt1_ = label("Txt1");
  txt2_ = label("Txt2");
  lblProductName_ = label("LblProductName");
  if (txt2_) txt2_->setTextFormat(Qt::RichText);

  // The cast gives null when DiskList is missing or is not a CDiskListUI, so CSourcePage may
  // receive a null list.
  sourcePage_ = std::make_unique<CSourcePage>(this, qobject_cast<CDiskListUI*>(diskList_.data()));
  menu_ = std::make_unique<CAssistMenu>(this);
  scanControl_ = std::make_unique<CScanControl>(this);
  previewControl_ = std::make_unique<CPreviewControl>(this, FindControl<QTextEdit>(QStringLiteral("PreviewEdit")));
  if (auto* page = FindControl(QStringLiteral("PageFileType"))) fileTypePage_ = std::make_unique<CFileTypePage>(page);
  // Made before the results page, which is given the raw pointer, and declared before it in the
  // class, so the page is destroyed first.
  foundFiles_ = std::make_unique<CFoundFileResults>();
  if (auto* page = FindControl(QStringLiteral("PageRecoverFile"))) {
    resultsPage_ = std::make_unique<CResultsPage>(page, this, foundFiles_.get(), &sources_);
    // BtnRecover is the window's: its click comes through the window's own dispatch.
    resultsPage_->LeaveRecoverClickToWindow();
    // Without PageRecoverFile this function stays empty, which is why PreviewSelectedFile tests it
    // before the call.
    selectedFileRecord = [this] { return resultsPage_->SelectedRecord(); };
    // The results step opens before the tree shows its first group and previews its first file.
    resultsPage_->resultsReady = [this] { OnSearchFinished(); };
  }
}

// Every button reports "click", a step or type option that becomes selected "selectchanged",
// and the program's controls their own notifications.
void CMainWnd::RouteNotifications(QWidget* root) {
  // Walks the controls that exist now; one created later is not connected here and has to be
  // handled by the code that makes it.
  for (QWidget* control : root->findChildren<QWidget*>()) {
    if (auto* b = qobject_cast<QAbstractButton*>(control)) {
      connect(b, &QAbstractButton::clicked, this,
              [this, b] { DispatchNotify(QStringLiteral("click"), b, nullptr); });
      if (b->isCheckable()) {
        // A checkable button reports "click" as well as this. When an option group changes, the
        // old option toggles off and the new one on; only the switch to on is passed on, so one
        // change gives one "selectchanged".
        connect(b, &QAbstractButton::toggled, this, [this, b](bool on) {
          if (on) DispatchNotify(QStringLiteral("selectchanged"), b, nullptr);
        });
      }
    }
    // The program's controls (lists, trees, hover buttons, pagination) report through one signal.
    if (control->metaObject()->indexOfSignal("notified(ControlNotification)") >= 0) {
      connect(control, SIGNAL(notified(ControlNotification)), this,
              SLOT(OnControlNotified(ControlNotification)), Qt::UniqueConnection);
    }
  }
}

void CMainWnd::OnControlNotified(const ControlNotification& n) { DispatchNotify(n.type, n.sender, &n); }

void CMainWnd::DispatchNotify(const QString& type, QObject* sender,
                              const ControlNotification* notification) {
  // This is the outer edge for signal handlers and queued calls: an exception must not unwind into
  // Qt's event delivery, so it is reported here.
  try {
    Notify(type, sender, notification);
  } catch (...) {
    CRecoveryApplication::ReportCurrentException();
  }
}

// Branches with an empty body name types that are known and handled elsewhere; a type that is not
// listed is ignored as well. The notification is null for button signals and "windowinit", so a
// branch that reads a row must test it first.
void CMainWnd::Notify(const QString& type, QObject* sender, const ControlNotification* n) {
  try {
    if (type == QLatin1String("windowinit")) {
      OnWindowInit();
    } else if (type == QLatin1String("selectchanged")) {
      OnStepTabSelected(sender);
    } else if (type == QLatin1String("checkboxselectchanged")) {
      // TypeTree's boxes: the results page follows its tree itself.
    } else if (type == QLatin1String("itemselect")) {
      OnItemSelect(sender, n);
    } else if (type == QLatin1String("itemexpand")) {
      // consumed
    } else if (type == QLatin1String("list_check_click")) {
      // FileList's boxes: the results page follows its list itself.
    } else if (type == QLatin1String("list_item_dbclick")) {
      if (sender == diskList_ && n != nullptr && sourcePage_) sourcePage_->OnSourceDoubleClick(n->row);
    } else if (type == QLatin1String("updatepage") || type == QLatin1String("headerclick")) {
      // FilePages and FileList's header: the results page follows them itself.
    } else if (type == QLatin1String("onhot")) {
      ShowModeInfo(sender);
    } else if (type == QLatin1String("click")) {
      OnClick(sender);
    }
  } catch (...) {
    // Passes the failure on with the method's name; DispatchNotify is the one that catches and
    // reports it.
    ThrowWindowMethodFailure(this, "Notify");
  }
}

// Routes by object name, so renaming a button in a skin layout cuts it off from its action without
// an error. A name that matches no branch does nothing.
void CMainWnd::OnClick(QObject* sender) {
  if (Is(sender, "BtnDeletedRecovery")) {
    ChooseMode(0, 0, false);
  } else if (Is(sender, "BtnFormattedRecovery") || Is(sender, "BtnDeepRecovery")) {
    // Both modes set the same values, image mode 0 and scan mode 1; they differ only in the hint
    // that ShowModeInfo gives.
    ChooseMode(0, 1, false);
  } else if (Is(sender, "BtnCreateImageMode")) {
    // The last argument keeps the scan mode: after a deleted-files choice (0, 0) this leads to
    // image mode 1 with scan mode still 0.
    ChooseMode(1, scanMode_, true);
  } else if (Is(sender, "BtnScan")) {
    if (diskList_) StartScan();
  } else if (Is(sender, "BtnRecover")) {
    RecoverCheckedFiles();
  } else if (Is(sender, "BtnPrev")) {
    if (CurrentPage() != kStartPage) GoBack();
  } else if (Is(sender, "BtnNext")) {
    GoNext();
  } else if (Is(sender, "BtnLikeIt")) {
    // Created with WindowOwnership::Self, so the window looks after its own lifetime and nothing
    // here keeps or deletes the pointer.
    CPopUpWnd* likeIt = new CPopUpWnd(WindowOwnership::Self);
    likeIt->SetSkinFile(QStringLiteral("LikeItWnd.ui"));
    likeIt->CreatePopUp(this, 520, 230);
    likeIt->ShowPopUp();
  } else if (Is(sender, "BtnLoadImage")) {
    if (sourcePage_) sourcePage_->LoadImageFile();
  } else if (Is(sender, "BtnAdvanceScan")) {
    SelectStep(tabFileType_);
  } else if (Is(sender, "BtnCreateImage")) {
    CreateImage();
  } else if (Is(sender, "BtnAssist")) {
    ShowAssistMenu();
  } else if (Is(sender, "closebtn")) {
    close();
  } else if (Is(sender, "minbtn")) {
    showMinimized();
  } else if (Is(sender, "maxbtn")) {
    showMaximized();
  } else if (Is(sender, "restorebtn")) {
    showNormal();
  } else if (sender != nullptr && sender->parent() != nullptr &&
             sender->objectName().startsWith(QLatin1String("Btn")) &&
             sender->parent()->objectName() == QLatin1String("FileTypeButtons")) {
    // BtnPhoto .. BtnOther: the file-type page switches its categories itself.
  }
}

// The mode fields are set before the list is prepared and the step shown, because ShowScanStep
// reads imageMode_ to choose its buttons and texts.
void CMainWnd::ChooseMode(uint32_t imageMode, uint32_t scanMode, bool keepScanMode) {
  imageMode_ = imageMode;
  if (!keepScanMode) scanMode_ = scanMode;
  if (sourcePage_) sourcePage_->PrepareSourceList();
  ShowScanStep();
}

void CMainWnd::OnWindowInit() {
  // No picture control is made for the preview box: pictures are decoded into it by Qt.
  ApplyLanguageTexts();
  // Written after the language texts, so that an entry for this label in the section "MainWnd"
  // cannot replace the product name. OnLanguageChanged keeps the same order.
  if (lblProductName_) lblProductName_->setText(QString::fromLatin1(kProductName));
  if (sourcePage_) {
    sourcePage_->FillSourceList();
    sourcePage_->Refresher().Watch();
  }
  ShowStartStep();
  initialised_ = true;
}

// Reached from two sides: a user's choice of an option through "selectchanged", and SelectStep,
// which calls it directly.
void CMainWnd::OnStepTabSelected(QObject* sender) {
  if (sender == tabScan_) {
    ShowScanStep();
  } else if (sender == tabFileType_) {
    ShowFileTypeStep();
  } else if (sender == tabRecover_) {
    ShowRecoverStep();
  }
  // Any other option is one of the file-type page's, which keeps its filter itself.
}

void CMainWnd::OnItemSelect(QObject* sender, const ControlNotification*) {
  if (sender == diskList_) {
    if (sourcePage_) sourcePage_->ShowSourceInfo();
  } else if (sender == fileList_) {
    PreviewSelectedFile();
  }
  // TypeTree: the results page shows the selected group itself.
}

void CMainWnd::SelectStep(QAbstractButton* stepOption) {
  if (stepOption == nullptr) return;
  if (!stepOption->isChecked()) {
    // With signals blocked, setChecked does not send "selectchanged", so the direct call below
    // shows the step once instead of twice. That call also covers an option that was already
    // checked and would not toggle.
    const QSignalBlocker quiet(stepOption);
    stepOption->setChecked(true);
  }
  OnStepTabSelected(stepOption);
}

namespace {
// Lets a Show...Step method mark its own option. Without the blocker, the toggle would come back
// through Notify and show the same step again from inside the first call.
void MarkQuietly(QAbstractButton* option) {
  if (option == nullptr || option->isChecked()) return;
  const QSignalBlocker quiet(option);
  option->setChecked(true);
}
}  // namespace

// A skin without TabPage counts as being on the start page.
int CMainWnd::CurrentPage() const { return tabPage_ ? tabPage_->currentIndex() : kStartPage; }

// Leaves the step options as they are; ShowScanStep marks its own when the user goes forward
// again.
void CMainWnd::ShowStartStep() {
  SetShown(toolBar2_, false);
  SetShown(toolBar3_, false);
  SetShown(toolBtn_, false);
  SetShown(FindControl(QStringLiteral("SubBar1")), true);
  SetShown(FindControl(QStringLiteral("SubBar2")), false);
  SetShown(txt1_, false);
  SetShown(txt2_, false);
  if (tabPage_) tabPage_->setCurrentIndex(kStartPage);
}

void CMainWnd::ShowStepBar(int page, const char* bannerFile, const char* logoFile, const char* txt1Color) {
  if (txt1_) txt1_->setStyleSheet(QStringLiteral("color: %1;").arg(CssColor(txt1Color)));
  if (toolBar2_) {
    // The selector names ToolBar2, so the banner is not inherited by the labels and buttons inside
    // the bar.
    toolBar2_->setStyleSheet(QStringLiteral("QFrame#ToolBar2 { border-image: url(%1) 0 0 0 0 stretch stretch; }")
                                 .arg(SkinResourcePath(QString::fromLatin1(bannerFile))));
  }
  if (toolBar2Logo_) toolBar2Logo_->setPixmap(LoadPixmapForScreen(SkinResourcePath(QString::fromLatin1(logoFile))));
  if (tabPage_) tabPage_->setCurrentIndex(page);
  PutButtonBarLastInTabOrder();  // the page may have added controls since
}

// Image mode 0 offers loading an image, the advanced scan and the scan, together with the two
// later step options. A value other than 0 leaves only BtnCreateImage of these and hides the later
// options, which stay hidden until this method runs again with mode 0.
void CMainWnd::ShowScanStep() {
  const bool image = imageMode_ != 0;
  SetShown(btnLoadImage_, !image);
  SetShown(btnAdvanceScan_, !image);
  SetShown(btnScan_, !image);
  SetShown(btnRecover_, false);
  SetShown(btnCreateImage_, image);
  SetShown(tabFileType_, !image);
  SetShown(tabRecover_, !image);
  if (tabScan_) {
    tabScan_->setIcon(QIcon(SkinResourcePath(image ? QStringLiteral("btn_create_image.png") : QStringLiteral("btn_scan.png"))));
  }
  MarkQuietly(tabScan_);
  ApplyScanStepTexts();
  // The three bars are hidden by ShowStartStep and shown again only here. The file-type and
  // recover steps do not show them, so this step has to come first after the start page.
  SetShown(toolBar2_, true);
  SetShown(toolBar3_, true);
  SetShown(toolBtn_, true);
  SetShown(FindControl(QStringLiteral("SubBar1")), false);
  SetShown(FindControl(QStringLiteral("SubBar2")), true);
  SetShown(txt1_, true);
  SetShown(txt2_, true);
  SetShown(selectedFileInfo_, false);
  ShowStepBar(kSourcePage, kScanLook.banner, kScanLook.logo, kScanLook.txt1Color);
}

void CMainWnd::ShowFileTypeStep() {
  SetShown(btnScan_, true);
  SetShown(btnAdvanceScan_, false);
  SetShown(btnLoadImage_, false);
  SetShown(btnRecover_, false);
  SetShown(btnCreateImage_, false);
  MarkQuietly(tabFileType_);
  ApplyFileTypeStepTexts();
  SetShown(selectedFileInfo_, false);
  ShowStepBar(kFileTypePage, kFileTypeLook.banner, kFileTypeLook.logo, kFileTypeLook.txt1Color);
}

void CMainWnd::ShowRecoverStep() {
  SetShown(btnScan_, false);
  SetShown(btnAdvanceScan_, false);
  SetShown(btnLoadImage_, false);
  SetShown(btnCreateImage_, false);
  SetShown(btnRecover_, true);
  MarkQuietly(tabRecover_);
  ApplyRecoverStepTexts();
  SetShown(selectedFileInfo_, true);
  ShowStepBar(kRecoverPage, kRecoverLook.banner, kRecoverLook.logo, kRecoverLook.txt1Color);
}

void CMainWnd::GoBack() {
  switch (CurrentPage()) {
    case kSourcePage:
      ShowStartStep();
      break;
    case kFileTypePage:
      SelectStep(tabScan_);
      break;
    case kRecoverPage:
      // Goes back to where the scan was started: with scanFromFileTypePage_ set, the file-type
      // page, otherwise the source page.
      SelectStep(scanFromFileTypePage_ ? tabFileType_ : tabScan_);
      break;
    default:
      break;
  }
}

void CMainWnd::GoNext() {
  switch (CurrentPage()) {
    case kStartPage:
      SelectStep(tabScan_);
      break;
    case kSourcePage:
      // BtnScan's enabled state decides whether the user may go on; while it is disabled or
      // missing, the message asks for a disk and the page stays.
      if (btnScan_ && btnScan_->isEnabled()) {
        SelectStep(tabFileType_);
      } else {
        CMessageBox box;
        box.ShowMessage(MESSAGE_BOX_INFORMATION, this, QString::fromLatin1(kNextStepText), 300, 130);
      }
      break;
    case kFileTypePage:
      SelectStep(tabRecover_);
      break;
    default:
      break;
  }
}

QString CMainWnd::Message(const char* key) const {
  return QString::fromStdString(GetLanguageText("Messages", key));
}

// Takes markup, not plain text: a language text has to go through Plain first, or a character such
// as "<" in it could be read as markup.
void CMainWnd::SetTxt(QLabel* label, const QString& markup) {
  if (label != nullptr) label->setText(MarkupToRichText(markup));
}

void CMainWnd::ApplyLanguageTexts() {
  // The keys of the section are control names. A key without a control in this window is skipped,
  // so the section may hold more entries than the skin has controls.
  for (const auto& [key, text] : GetLanguageSection("MainWnd")) {
    QWidget* control = FindControl(QString::fromStdString(key));
    if (control == nullptr) continue;
    const QString value = QString::fromStdString(text);
    if (auto* b = qobject_cast<QAbstractButton*>(control)) {
      // The caption's picture buttons take their text as a tool tip.
      if (b->property("role").toString() == QLatin1String("captionButton")) {
        b->setToolTip(value);
      } else {
        b->setText(value);
      }
    } else if (auto* l = qobject_cast<QLabel*>(control)) {
      l->setText(value);
    } else {
      CPopUpWnd::SetControlText(control, value);
    }
  }
}

void CMainWnd::ApplyScanStepTexts() {
  const bool image = imageMode_ != 0;
  if (tabScan_) tabScan_->setText(Message(image ? "MSG0211" : "MSG0503"));
  SetTxt(txt1_, Plain(Message(image ? "MSG0212" : "MSG0501")));
  SetTxt(txt2_, Plain(Message(image ? "MSG0213" : "MSG0502")));
}

void CMainWnd::ApplyFileTypeStepTexts() {
  SetTxt(txt1_, Plain(Message("MSG0601")));
  SetTxt(txt2_, Plain(Message("MSG0602")));
}

void CMainWnd::ApplyRecoverStepTexts() {
  SetTxt(txt1_, Plain(Message("MSG0801")));
  const size_t found = foundFiles_ ? foundFiles_->FoundFiles().size() : 0;
  const TextLookup messages = [](std::string_view key) { return GetLanguageText("Messages", key); };
  // Not passed through Plain, unlike the other texts: FoundFilesText returns markup, and escaping
  // it would show the markup itself.
  SetTxt(txt2_, QString::fromStdString(FoundFilesText(found, messages)));
}

void CMainWnd::PostLanguageChanged() {
  // Two stages are needed: the queued call lets the current handler return first, and as it may
  // then still run inside a dialog's own event loop, RunAfterModal waits for that dialog to close.
  QMetaObject::invokeMethod(
      this, [this] { RunAfterModal([this] { OnLanguageChanged(); }); }, Qt::QueuedConnection);
}

// The section texts go first and the texts of the current step after them, so the step has the
// last word, for instance on TabScan's caption, which depends on the image mode. The start page
// needs no step texts.
void CMainWnd::OnLanguageChanged() {
  ApplyLanguageTexts();
  switch (CurrentPage()) {
    case kSourcePage:
      ApplyScanStepTexts();
      break;
    case kFileTypePage:
      ApplyFileTypeStepTexts();
      break;
    case kRecoverPage:
      ApplyRecoverStepTexts();
      break;
    default:
      break;
  }
  if (lblProductName_) lblProductName_->setText(QString::fromLatin1(kProductName));
  // The disk rows' texts and the labels of the selected source (its "itemselect" renews them).
  if (sourcePage_) sourcePage_->ApplyTexts();
  // The list's header, the tree's category texts and the checked-files summary.
  if (resultsPage_) resultsPage_->ApplyTexts();
}

void CMainWnd::ShowModeInfo(QObject* sender) {
  const char* key = nullptr;
  if (Is(sender, "BtnDeletedRecovery")) key = "MSG0101";
  if (Is(sender, "BtnFormattedRecovery")) key = "MSG0102";
  if (Is(sender, "BtnDeepRecovery")) key = "MSG0103";
  if (Is(sender, "BtnCreateImageMode")) key = "MSG0104";
  // Other controls report "onhot" too; for them the last hint stays as it is.
  if (key == nullptr) return;
  if (auto* info = FindControl<QLabel>(QStringLiteral("TxtMainInfo"))) info->setText(Message(key));
}

void CMainWnd::ShowAssistMenu() {
  if (!btnAssist_ || !menu_) return;
  // The point is the button's lower left corner in screen coordinates, so the menu drops down
  // below it.
  menu_->Popup(btnAssist_->mapToGlobal(QPoint(0, btnAssist_->height())));
}

void CMainWnd::EnableRecoverStep(bool enable) {
  if (tabRecover_) tabRecover_->setEnabled(enable);
}

// Looks again every 50 ms while a modal window is open. It may run the work before it returns or
// much later, so the work must not hold references to the caller's locals. If one waiting work
// opens a dialog, the others go on waiting for that one. The timer belongs to the window, and
// waiting work is dropped with it.
void CMainWnd::RunAfterModal(std::function<void()> work) {
  if (QApplication::activeModalWidget() == nullptr) {
    work();
    return;
  }
  QTimer::singleShot(50, this, [this, work = std::move(work)]() mutable { RunAfterModal(std::move(work)); });
}

void CMainWnd::StartScan() {
  if (scanControl_) scanControl_->StartScan();
}

void CMainWnd::CreateImage() {
  if (scanControl_) scanControl_->CreateImage();
}

void CMainWnd::ShowScanStepForSource(const SourceItem* item) {
  // As the deep-recovery mode button: image mode off, deep scan, the source page.
  ChooseMode(0, 1, false);
  if (sourcePage_ && sourcePage_->List() && item != nullptr) {
    // Looked up after ChooseMode, which prepares the source list, so the row number fits the list
    // on screen. A negative row means that the source is not listed; the selection is then left
    // alone and the file-type page still opens.
    const int row = sourcePage_->RowOfItem(item);
    if (row >= 0) {
      sourcePage_->List()->SelectSingleItem(row);
      sourcePage_->ShowSourceInfo();
    }
  }
  SelectStep(tabFileType_);
}

void CMainWnd::RecoverCheckedFiles() {
  if (resultsPage_) resultsPage_->RecoverCheckedFiles();
}

void CMainWnd::OnScanFinished(const std::vector<SourceItem*>& scanned) {
  // By engine key: a source may go while the work waits for a modal window to close.
  std::vector<uint16_t> keys;
  for (const SourceItem* item : scanned) {
    if (item != nullptr) keys.push_back(item->engineKey);
  }
  // The search dialog never opens inside another dialog's modal loop.
  RunAfterModal([this, keys] { RunSearch(keys); });
}

void CMainWnd::RunSearch(const std::vector<uint16_t>& scannedKeys) {
  if (!resultsPage_ || !fileTypePage_) return;
  std::vector<SourceItem*> sources;
  // Looks the sources up again, since the list may have changed while the work waited. For keys 3
  // and 5 with source 5 removed meanwhile, only source 3 is searched; a source that has lost its
  // engine is left out as well.
  for (uint16_t key : scannedKeys) {
    SourceItem* item = sources_.FindByKey(key);
    if (item != nullptr && item->engine != nullptr) sources.push_back(item);
  }
  // No scanned source: no search step, the old results stay.
  if (sources.empty()) return;
  ClearPreview();
  // A finished search opens the results step (resultsReady); otherwise the step is open only
  // while results are kept.
  if (!resultsPage_->RunSearch(sources, fileTypePage_->Filter())) EnableRecoverStep(!foundFiles_->FoundFiles().empty());
}

// Called by the results page through resultsReady while its search call is still running. The
// found files must be in place by then, as the step's text counts them.
void CMainWnd::OnSearchFinished() {
  EnableRecoverStep(true);
  SelectStep(tabRecover_);
}

// Disables the recover option but does not itself leave the recover page if that is the one on
// screen.
void CMainWnd::DropResults() {
  ClearPreview();
  if (resultsPage_) resultsPage_->Clear();
  EnableRecoverStep(false);
}

void CMainWnd::ClearPreview() {
  if (auto* preview = FindControl<QTextEdit>(QStringLiteral("PreviewEdit"))) preview->clear();
}

void CMainWnd::PreviewSelectedFile() {
  if (previewControl_ && selectedFileRecord) previewControl_->Preview(selectedFileRecord());
}

int CMainWnd::OnPlayMedia(std::unique_ptr<PreviewData> data) {
  if (!data || !previewControl_) return 1;
  return previewControl_->PlayMedia(std::move(data));
}

void CMainWnd::PostPlayMedia(std::unique_ptr<PreviewData> data) {
  if (!data) return;
  // Shared: the queued work is copied, the preview is not.
  auto held = std::make_shared<std::unique_ptr<PreviewData>>(std::move(data));
  QMetaObject::invokeMethod(
      this,
      [this, held] {
        RunAfterModal([this, held] {
          // This runs from the event loop or a timer, outside DispatchNotify, so it needs its own
          // catch to keep exceptions out of Qt.
          try {
            OnPlayMedia(std::move(*held));
          } catch (...) {
            CRecoveryApplication::ReportCurrentException();
          }
        });
      },
      Qt::QueuedConnection);
}

void CMainWnd::keyPressEvent(QKeyEvent* event) {
  // Esc never closes the main window and Enter presses no default button; Enter on a focused
  // button presses that button, as Space does (the buttons pass Enter on outside a dialog).
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    auto* button = qobject_cast<QAbstractButton*>(focusWidget());
    // Auto-repeat is left out, so holding Enter down presses the button once; the repeated key
    // events are still accepted below and go no further.
    if (button && button->isVisible() && button->isEnabled() && !event->isAutoRepeat()) button->click();
  }
  if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CMainWnd::closeEvent(QCloseEvent* event) {
  if (resultsPage_ && resultsPage_->HasUnrecoveredCheckedFiles()) {
    QString text = Message("CloseUnrecovered");
    // The built-in English text stands in when the language has no entry, so the question never
    // appears blank.
    if (text.isEmpty())
      text = QStringLiteral("Checked files have not been recovered yet. Do you want to close the program anyway?");
    CMessageBox box;
    // Any answer other than DLG_RESULT_OK keeps the window open with its check marks untouched.
    if (box.ShowMessage(MESSAGE_BOX_QUESTION, this, text, 400, 150) != DLG_RESULT_OK) {
      event->ignore();
      return;
    }
  }
  QWidget::closeEvent(event);
}

void CMainWnd::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Handled here rather than in the button clicks, so the buttons also follow a change made by the
  // window manager. The event can come before Create, when the controls and the frame are still
  // null; ShowWindowButtons allows for that.
  if (event->type() == QEvent::WindowStateChange) ShowWindowButtons();
}

void CMainWnd::ShowWindowButtons() {
  const bool zoomed = isMaximized();
  SetShown(FindControl(QStringLiteral("maxbtn")), !zoomed);
  SetShown(FindControl(QStringLiteral("restorebtn")), zoomed);
  // A maximised window gets a border of 0, so its edges do not act as resize handles.
  if (frame_) frame_->SetResizeBorder(zoomed ? 0 : kResizeBorder);
}

// States which class each looked-up name must have, per layout; a base class such as
// QAbstractButton also admits its subclasses, as FindControl does. The names repeat the literals
// used above, so a renamed control has to change here, in the code and in the layout together.
std::vector<CMainWnd::LayoutControls> CMainWnd::SkinControls() {
  return {
      {"xml/skin.ui",
       {{"BtnAssist", "QAbstractButton"}, {"BtnScan", "QAbstractButton"},
        {"BtnAdvanceScan", "QAbstractButton"}, {"BtnLoadImage", "QAbstractButton"},
        {"BtnRecover", "QAbstractButton"}, {"BtnPrev", "QAbstractButton"},
        {"BtnNext", "QAbstractButton"}, {"BtnCreateImage", "QAbstractButton"},
        {"ToolBar1", "QWidget"}, {"ToolBar2", "QWidget"}, {"ToolBar3", "QWidget"},
        {"ToolBtn", "QWidget"}, {"SubBar1", "QWidget"}, {"SubBar2", "QWidget"},
        {"TabScan", "QAbstractButton"}, {"TabFileType", "QAbstractButton"},
        {"TabRecover", "QAbstractButton"}, {"TabPage", "QStackedWidget"},
        {"SelectedFileInfo", "QLabel"}, {"ToolBar2Logo", "QLabel"}, {"Txt1", "QLabel"},
        {"Txt2", "QLabel"}, {"LblProductName", "QLabel"}, {"closebtn", "QAbstractButton"},
        {"minbtn", "QAbstractButton"}, {"maxbtn", "QAbstractButton"},
        {"restorebtn", "QAbstractButton"}, {"PageControlPanel", "QWidget"},
        {"PageScanDisk", "QWidget"}, {"PageFileType", "QWidget"}, {"PageRecoverFile", "QWidget"}}},
      {"xml/ControlPanel.ui",
       {{"BtnDeepRecovery", "CButtonExUI"}, {"BtnCreateImageMode", "CButtonExUI"},
        {"TxtMainInfo", "QLabel"}}},
      {"xml/ScanDisk.ui",
       {{"PartitionListBar", "QWidget"}, {"DiskList", "CDiskListUI"}, {"Label1", "QLabel"},
        {"Label2", "QLabel"}, {"Label3", "QLabel"}, {"Label4", "QLabel"}, {"Label5", "QLabel"},
        {"Label6", "QLabel"}, {"Label7", "QLabel"}, {"Label8", "QLabel"}, {"Label9", "QLabel"},
        {"Label10", "QLabel"}}},
      {"xml/RecoverFile.ui",
       {{"TypeTree", "CFileTreeUI"}, {"FileList", "CListUI"}, {"PreviewEdit", "QTextEdit"}}},
  };
}
