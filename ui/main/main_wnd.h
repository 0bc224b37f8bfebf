#pragma once
// The program's main window: a wizard of four pages (start, source list, file types, results)
// on the skin "xml/skin.ui". The frame finds its controls by name, routes every click and
// notification by type and then by the sender's name, shows the steps with their banners and
// texts, and hands each page's work to that page's controller.
//
// Who does the work behind each page (each a member made in Init):
//   source list            CSourcePage (ui/main/source_page.h)
//   file-type page         CFileTypePage (ui/results_page/), which follows its own options and
//                          category buttons; its filter goes into every search
//   scan / image creation  CScanControl (ui/main/scan_control.h) behind StartScan (BtnScan)
//                          and CreateImage (BtnCreateImage); the scan's end runs
//                          OnScanFinished once the scan dialog has closed
//   results page           CResultsPage (ui/results_page/) over the window's one
//                          CFoundFileResults: the search step, the tree, the list with its
//                          pages, sorting and check marks (it follows its own controls), and
//                          the recovery (BtnRecover through RecoverCheckedFiles)
//   preview                CPreviewControl (ui/main/preview_control.h) behind
//                          PreviewSelectedFile (FileList's "itemselect"), with the results
//                          page's selected record, and behind PostPlayMedia / OnPlayMedia
//                          (a filled preview: its media player, or the preview window with
//                          Prev/Next over the results page's listed files)
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/base/skin_contract.h"
#include "ui/controls/control_notification.h"
#include "ui/sources/source_items.h"

class CWindowFrame;
class CSourcePage;
class CScanControl;
class CPreviewControl;
class CFileTypePage;
class CResultsPage;
class CFoundFileResults;
struct FoundFileRecord;
struct PreviewData;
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
  // After an image was made: as the deep-recovery mode button (image mode off, deep scan, the
  // source page), the new image's row selected with its facts, then the file-type page.
  void ShowScanStepForSource(const SourceItem* item);
  // The results page opens its step once results exist.
  void EnableRecoverStep(bool enable);

  // The pages' work (see the top of this file).
  void StartScan();
  void CreateImage();
  void RecoverCheckedFiles();
  // After a scan that reached its end (also by a cancel), once its dialog has closed: the
  // search step over those of `scanned` that have an engine, with the file-type page's filter,
  // then the results step. It runs outside any modal loop.
  void OnScanFinished(const std::vector<SourceItem*>& scanned);
  // The results exist: the results step opens with their count.
  void OnSearchFinished();
  void PreviewSelectedFile();
  // A filled preview: audio or video to its player, anything else in the preview window over
  // this window (600 x 500, modal). Null does nothing. Returns 1.
  int OnPlayMedia(std::unique_ptr<PreviewData> data);
  // The window's play-media message (only the window itself posts it): OnPlayMedia, queued,
  // once no modal window is open any more.
  void PostPlayMedia(std::unique_ptr<PreviewData> data);
  // Before the engines of the last scan are deleted: the found files, the marks, the tree,
  // the list and the preview go.
  void DropResults();

  CFileTypePage* FileTypePage() const { return fileTypePage_.get(); }
  CResultsPage* ResultsPage() const { return resultsPage_.get(); }
  const CFoundFileResults& FoundFiles() const { return *foundFiles_; }
  CScanControl* ScanControl() const { return scanControl_.get(); }

  // The record of FileList's selected row (the results page's by default); null: none.
  std::function<const FoundFileRecord*()> selectedFileRecord;
  // The folder of the companion programs (the media players); empty: the program's own
  // folder. Read once, by Create.
  std::string companionFolder;

  // Runs `work` once no modal window is open any more (at once when none is), so that work
  // asked for inside a dialog's modal loop never opens a dialog inside it.
  void RunAfterModal(std::function<void()> work);

  // The controls this window and its pages look up, per layout.
  struct LayoutControls {
    const char* layout;
    std::vector<SkinControl> controls;
  };
  static std::vector<LayoutControls> SkinControls();

 protected:
  void Notify(const QString& type, QObject* sender, const ControlNotification* notification);
  void OnClick(QObject* sender);
  void OnWindowInit();
  void OnStepTabSelected(QObject* sender);
  void OnItemSelect(QObject* sender, const ControlNotification* notification);
  void ShowModeInfo(QObject* sender);
  void ChooseMode(uint32_t imageMode, uint32_t scanMode, bool keepScanMode);

  void keyPressEvent(QKeyEvent* event) override;
  // Checked files that were never recovered: one question before the window closes.
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private slots:
  void OnControlNotified(const ControlNotification& notification);

 private:
  void Init();
  void PutButtonBarLastInTabOrder();
  void BuildPages();
  void RouteNotifications(QWidget* root);
  void DispatchNotify(const QString& type, QObject* sender, const ControlNotification* notification);
  void ShowStepBar(int page, const char* bannerFile, const char* logoFile, const char* txt1Color);
  void SetTxt(QLabel* label, const QString& markup);
  QString Message(const char* key) const;
  void ClearPreview();
  void RunSearch(const std::vector<uint16_t>& scannedKeys);
  void ShowWindowButtons();

  SourceItems sources_;
  std::unique_ptr<CSourcePage> sourcePage_;
  std::unique_ptr<CScanControl> scanControl_;
  std::unique_ptr<CPreviewControl> previewControl_;
  std::unique_ptr<CFoundFileResults> foundFiles_;
  std::unique_ptr<CFileTypePage> fileTypePage_;
  std::unique_ptr<CResultsPage> resultsPage_;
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
};
