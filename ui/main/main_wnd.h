#pragma once
// The program's main window: a wizard of four pages (start, source list, file types, results)
// on the skin "xml/skin.ui". The frame finds its controls by name, routes every click and
// notification by type and then by the sender's name, shows the steps with their banners and
// texts, and hands each page's work to that page's controller.
//
// Where other code plugs in (each a member set in Init, or a handler that calls one function):
//   source list            CSourcePage (ui/main/source_page.h)
//   file-type page         OnFileTypeOptionChanged, OnFileTypeButtonClick, CollectFileTypeFilter
//   scan / image creation  CScanControl (ui/main/scan_control.h) behind StartScan (BtnScan)
//                          and CreateImage (BtnCreateImage); the scan's end runs
//                          OnScanFinished once the scan dialog has closed
//   results page           OnSearchFinished, FillFileList (TypeTree), OnListCheckClick,
//                          OnCheckBoxChanged, FillFilePage, SortFileList, RecoverCheckedFiles
//   preview                CPreviewControl (ui/main/preview_control.h) behind
//                          PreviewSelectedFile (FileList's "itemselect"), with the record that
//                          selectedFileRecord gives
// A part whose code is not in the program yet answers with a "not available yet" box.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/base/skin_contract.h"
#include "ui/controls/control_notification.h"
#include "ui/sources/source_items.h"

class CWindowFrame;
class CSourcePage;
class CScanControl;
class CPreviewControl;
struct FoundFileRecord;
class CAssistMenu;
class QAbstractButton;
class QLabel;
class QStackedWidget;
class QKeyEvent;

inline constexpr char kMainWindowClassName[] = "FileRecoveryWnd";

enum MainPage : int { kStartPage = 0, kSourcePage = 1, kFileTypePage = 2, kRecoverPage = 3 };

class CMainWnd : public QWidget {
  Q_OBJECT
 public:
  CMainWnd();
  ~CMainWnd() override;

  // Builds the skin and its pages, finds the controls (Init), centres the window on the
  // screen; "windowinit" follows once the event loop runs. A missing layout ends the program
  // with the "Load Resource Error" box.
  void Create();
  bool IsInitialised() const { return initialised_; }

  template <class T = QWidget>
  T* FindControl(const QString& name) const {
    return findChild<T*>(name);
  }

  // Steps. Each shows its page last, and marks its own step option without a notification,
  // so that the option group always names the page on screen.
  void ShowStartStep();
  void ShowScanStep();
  void ShowFileTypeStep();
  void ShowRecoverStep();
  void GoBack();
  void GoNext();
  int CurrentPage() const;
  // Selects a step option and shows its page, whether or not the option was selected before.
  void SelectStep(QAbstractButton* stepOption);

  // Texts.
  void ApplyLanguageTexts();
  void ApplyScanStepTexts();
  void ApplyFileTypeStepTexts();
  void ApplyRecoverStepTexts();
  // After the language changed: every text of the window again (queued; runs after the
  // window that asked for it has closed).
  void PostLanguageChanged();
  void OnLanguageChanged();

  void ShowAssistMenu();
  CAssistMenu* AssistMenu() const { return menu_.get(); }

  // Members the pages and dialogs share.
  SourceItems& Sources() { return sources_; }
  CSourcePage* SourcePage() const { return sourcePage_.get(); }
  uint32_t ScanMode() const { return scanMode_; }
  uint32_t ImageMode() const { return imageMode_; }
  bool HasSourceSelection() const { return hasSourceSelection_; }
  void SetHasSourceSelection(bool has) { hasSourceSelection_ = has; }
  bool ScanFromFileTypePage() const { return scanFromFileTypePage_; }
  void SetScanFromFileTypePage(bool fromFileTypePage) { scanFromFileTypePage_ = fromFileTypePage; }
  bool IsScanning() const { return isScanning_; }
  void SetScanning(bool scanning) { isScanning_ = scanning; }
  // After an image was made: the scan mode, the new source selected, the file-type page.
  void ShowScanStepForSource(const SourceItem* item);
  // The results page opens its step once results exist.
  void EnableRecoverStep(bool enable);

  // Where other pages plug in (see the top of this file).
  void StartScan();
  void CreateImage();
  void RecoverCheckedFiles();
  void OnScanFinished();
  void OnSearchFinished();
  void PreviewSelectedFile();
  void FillFileList();

  // The record of FileList's selected row (the results page sets it); null: none.
  std::function<const FoundFileRecord*()> selectedFileRecord;

  // Runs `work` once no modal window is open any more (at once when none is), so that work
  // asked for inside a dialog's modal loop never opens a dialog inside it.
  void RunAfterModal(std::function<void()> work);

  // The controls this window and its pages look up, per layout.
  struct LayoutControls {
    const char* layout;
    std::vector<SkinControl> controls;
  };
  static std::vector<LayoutControls> SkinControls();

  // Shows that a part of the program is not in this build yet.
  void ShowNotAvailable(const QString& what);

 protected:
  void Notify(const QString& type, QObject* sender, const ControlNotification* notification);
  void OnClick(QObject* sender);
  void OnWindowInit();
  void OnStepTabSelected(QObject* sender);
  void OnItemSelect(QObject* sender, const ControlNotification* notification);
  void ShowModeInfo(QObject* sender);
  void ChooseMode(uint32_t imageMode, uint32_t scanMode, bool keepScanMode);

  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private slots:
  void OnControlNotified(const ControlNotification& notification);

 private:
  void Init();
  void BuildPages();
  void RouteNotifications(QWidget* root);
  void DispatchNotify(const QString& type, QObject* sender, const ControlNotification* notification);
  void ShowStepBar(int page, const char* bannerFile, const char* logoFile, const char* txt1Color);
  void SetTxt(QLabel* label, const QString& markup);
  QString Message(const char* key) const;
  void ShowWindowButtons();

  SourceItems sources_;
  std::unique_ptr<CSourcePage> sourcePage_;
  std::unique_ptr<CScanControl> scanControl_;
  std::unique_ptr<CPreviewControl> previewControl_;
  std::unique_ptr<CAssistMenu> menu_;
  CWindowFrame* frame_ = nullptr;

  QPointer<QAbstractButton> btnAssist_, btnScan_, btnAdvanceScan_, btnLoadImage_, btnRecover_,
      btnPrev_, btnNext_, btnCreateImage_;
  QPointer<QAbstractButton> tabScan_, tabFileType_, tabRecover_;
  QPointer<QWidget> toolBar1_, toolBar2_, toolBar3_, toolBtn_, subBar1_, subBar2_;
  QPointer<QLabel> txt1_, txt2_, selectedFileInfo_, toolBar2Logo_, lblProductName_;
  QPointer<QStackedWidget> tabPage_;
  QPointer<QWidget> diskList_, fileList_, typeTree_;

  uint32_t scanMode_ = 1;
  uint32_t imageMode_ = 0;
  uint32_t lastScanMode_ = 1;
  bool hasSourceSelection_ = false;
  bool scanFromFileTypePage_ = false;
  bool isScanning_ = false;
  bool initialised_ = false;
  bool scanFinishedPending_ = false;
  size_t foundFileCount_ = 0;
};
