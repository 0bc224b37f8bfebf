#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <functional>
#include <vector>

#include "ui/base/message_box.h"
#include "ui/base/pop_up_wnd.h"
#include "ui/scan/create_image_process_wnd.h"
#include "ui/scan/scan_process_wnd.h"
#include "services/language_manager.h"
#include "services/text_format.h"
#include <chrono>
#include <thread>
#include "ui_test_support.h"

// Renders every window built so far into <build>/gallery/<name>.png for a reviewer to look
// at. A window adds a row to Windows() below: a name and a function that shows it modally
// (as its creator would) with believable contents; the gallery grabs it in its modal run.
namespace {

struct GalleryWindow {
  QString name;
  std::function<void()> show;
};

// The shipped English texts of the windows shown here.
ScopedLanguageTable::Table GalleryTexts() {
  CLanguageManager shipped{std::string(CORV_PROGRAM_DIR)};
  ScopedLanguageTable::Table table;
  for (const char* section : {"Messages", "MessageBox", "ScanWnd", "CreateImageWnd"})
    table[section] = shipped.GetSection(section).GetEntries();
  return table;
}

std::function<void()> MessageBoxShown(MessageBoxKind kind, const char* text, int w, int h) {
  return [=] {
    CMessageBox box;
    box.ShowMessage(kind, nullptr, QString::fromUtf8(text), w, h);
  };
}

// The progress dialogs as they look in the middle of their work: the worker reports believable
// figures and then waits until the gallery closes the dialog.
class CGalleryScanWnd : public CScanProcessWnd {
 protected:
  int Work() override {
    ReportStage(FormatText(MessageText("MSG0702"), {2}));
    OnScanProgress(this, 52, 90, 3725, 7340032, 15138816, 1284, 0);
    while (CheckCancel() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return DLG_RESULT_OK;
  }
};

class CGalleryImageWnd : public CCreateImageProcessWnd {
 protected:
  int Work() override {
    ReportStage(FormatText("%s %s", {MessageText("MSG0302"), GetImagePath()}));
    OnImageProgress(this, 37, 11534336, 31116288, 412);
    while (CheckCancel() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return DLG_RESULT_OK;
  }
};

std::vector<GalleryWindow> Windows() {
  std::vector<GalleryWindow> windows = {
      {"MessageBox_Error", MessageBoxShown(MESSAGE_BOX_ERROR, "The image file could not be created.", 300, 130)},
      {"MessageBox_Confirm", MessageBoxShown(MESSAGE_BOX_CONFIRM,
           "The recovery folder lies on a drive that is being scanned. Recovered files may "
           "overwrite the files you want back. Recover there anyway?", 450, 150)},
      {"MessageBox_Information", MessageBoxShown(MESSAGE_BOX_INFORMATION,
           "Please select disk media for next step!", 300, 130)},
      {"MessageBox_Warning", MessageBoxShown(MESSAGE_BOX_WARNING,
           "The scan ended with an error.", 300, 130)},
      {"MessageBox_Question", MessageBoxShown(MESSAGE_BOX_QUESTION,
           "Do you want to stop the scan?", 350, 130)},
  };
  windows.push_back({"ScanProcessWnd", [] {
                       CGalleryScanWnd dialog;
                       dialog.CreatePopUp(nullptr, 350, 250);
                       dialog.ShowPopUp();
                     }});
  windows.push_back({"CreateImageProcessWnd", [] {
                       CGalleryImageWnd dialog;
                       dialog.SetImagePath("/media/backup/Physical Disk 2.img");
                       dialog.CreatePopUp(nullptr, 450, 250);
                       dialog.ShowPopUp();
                     }});
  // Every layout of the bundle in a plain window, as its skin draws it.
  for (const QString& layout : AllSkinLayouts()) {
    const QString file = QFileInfo(layout).fileName();
    windows.push_back({QStringLiteral("layout_") + QFileInfo(layout).baseName(), [file] {
                         CPopUpWnd window;
                         window.SetSkinFile(file);
                         window.CreatePopUp(nullptr, 0, 0);  // the skin's own minimum
                         window.ShowPopUp();
                       }});
  }
  return windows;
}

}  // namespace

TEST(Gallery, EveryWindowIsRenderedToAPicture) {
  ScopedLanguageTable texts(GalleryTexts());
  const QDir folder(QStringLiteral(CORV_GALLERY_DIR));
  ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
  for (const GalleryWindow& window : Windows()) {
    QPixmap picture;
    RunInModalLoop([&](QWidget* shown) {
      // A progress dialog shows its worker's first report once the queued refresh has run.
      if (qobject_cast<CProgressDialog*>(shown) != nullptr) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      picture = shown->grab();
      static_cast<QDialog*>(shown)->done(DLG_RESULT_CANCEL);
    });
    window.show();
    ASSERT_FALSE(picture.isNull()) << window.name.toStdString();
    const QString path = folder.filePath(window.name + QStringLiteral(".png"));
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
  }
}
