#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <functional>
#include <vector>

#include "ui/base/message_box.h"
#include "ui/base/pop_up_wnd.h"
#include "ui_test_support.h"

// Renders every window built so far into <build>/gallery/<name>.png for a reviewer to look
// at. A window adds a row to Windows() below: a name and a function that shows it modally
// (as its creator would) with believable contents; the gallery grabs it in its modal run.
namespace {

struct GalleryWindow {
  QString name;
  std::function<void()> show;
};

ScopedLanguageTable::Table GalleryTexts() {
  return {{"Messages",
           {{"MSG0401", "Error"}, {"MSG0402", "Confirm"}, {"MSG0403", "Information"},
            {"MSG0404", "Question"}, {"MSG0405", "Warning"}}},
          {"MessageBox", {{"okbtn", "OK"}}}};
}

std::function<void()> MessageBoxShown(MessageBoxKind kind, const char* text, int w, int h) {
  return [=] {
    CMessageBox box;
    box.ShowMessage(kind, nullptr, QString::fromUtf8(text), w, h);
  };
}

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
      picture = shown->grab();
      static_cast<QDialog*>(shown)->done(DLG_RESULT_CANCEL);
    });
    window.show();
    ASSERT_FALSE(picture.isNull()) << window.name.toStdString();
    const QString path = folder.filePath(window.name + QStringLiteral(".png"));
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
  }
}
