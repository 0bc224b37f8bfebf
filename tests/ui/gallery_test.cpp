#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <functional>
#include <vector>

#include "ui/base/message_box.h"
#include "ui/base/pop_up_wnd.h"
#include "engine/core/recovery_engine_stubs.h"
#include "ui/preview/preview_process_wnd.h"
#include "ui/preview/preview_wnd.h"
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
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
            {"MSG0404", "Question"}, {"MSG0405", "Warning"}, {"MSG0901", "Progress:"},
            {"MSG0902", "Preparing preview of"}}},
          {"MessageBox", {{"okbtn", "OK"}}},
          {"PreviewProcessWnd", {{"Title", "Preparing Preview"}, {"CancelBtn", "Cancel"}}}};
}

std::function<void()> MessageBoxShown(MessageBoxKind kind, const char* text, int w, int h) {
  return [=] {
    CMessageBox box;
    box.ShowMessage(kind, nullptr, QString::fromUtf8(text), w, h);
  };
}

// An extraction that stands at 40% until the dialog goes.
class HalfwayPreviewEngine : public CRecoveryEngineStubs {
 public:
  int32_t Preview(const FoundFileRecord*, std::string*, uint8_t*, uint32_t*,
                  PreviewProgressCallback callback, void* context) override {
    while (callback(context, 40, 0) == 0) QThread::msleep(2);
    return CancelCode;
  }
};

FoundFileRecord GalleryRecord(const char* name) {
  FoundFileRecord record{};
  SetRecordName(&record, name);
  return record;
}

void ShowPreviewProcess() {
  HalfwayPreviewEngine engine;
  PreviewData data;
  PreviewEnvironment environment;
  environment.findEngine = [&engine](uint16_t) { return &engine; };
  CPreviewProcessWnd::Run(nullptr, GalleryRecord("IMG_2041.jpg"), &data, environment);
}

// A holiday picture of a kind: a sky, a sea and a sun.
QString GalleryPicture(const QTemporaryDir& dir) {
  QImage picture(640, 420, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, 260);
  sky.setColorAt(0, QColor("#2F6FD6"));
  sky.setColorAt(1, QColor("#BFD7F5"));
  painter.fillRect(0, 0, 640, 260, sky);
  painter.fillRect(0, 260, 640, 160, QColor("#23416B"));
  painter.setBrush(QColor("#E0A526"));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(470, 150), 55, 55);
  painter.end();
  const QString path = dir.filePath(QStringLiteral("IMG_2041.png"));
  picture.save(path);
  return path;
}

void ShowPreviewWindow(bool picture) {
  QTemporaryDir dir;
  auto data = std::make_unique<PreviewData>();
  data->currentRecord = GalleryRecord(picture ? "IMG_2041.jpg" : "stream.dat");
  if (picture) {
    data->tempPath = GalleryPicture(dir).toStdString();
  } else {
    const char text[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::copy(text, text + sizeof text - 1, data->rawBuffer.get());
    data->rawLength = sizeof text - 1;
  }
  CPreviewWnd window(PreviewHost{}, std::move(data));
  window.CreatePopUp(nullptr, 600, 500);
  window.ShowPopUp();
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
      {"PreviewProcessWnd", ShowPreviewProcess},
      {"PreviewWnd", [] { ShowPreviewWindow(true); }},
      {"PreviewWnd_dump", [] { ShowPreviewWindow(false); }},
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
