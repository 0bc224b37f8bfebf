#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QImageReader>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture_images.h"
#include "engine/store/preview_files.h"
#include "platform/data_folder.h"
#include "preview_test_support.h"
#include "test_support.h"
#include "ui/base/dialog_result.h"
#include "ui/preview/file_previewer.h"
#include "ui/preview/rich_edit_paragraphs.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

ScopedLanguageTable::Table Texts() {
  return {{"Messages",
           {{"MSG0904", "This is a folder."},
            {"MSG0905", "This picture cannot be shown."},
            {"MSG1207", "The media player could not play this file."}}}};
}

// A stand-in for the main window: its preview box beside nothing else.
struct MainWindow {
  explicit MainWindow(PreviewHost host) {
    window.resize(700, 500);
    auto* layout = new QVBoxLayout(&window);
    edit = new QTextEdit(&window);
    layout->addWidget(edit);
    window.show();
    previewer = std::make_unique<CFilePreviewer>(&window, edit, std::move(host));
  }
  QWidget window;
  QTextEdit* edit = nullptr;
  std::unique_ptr<CFilePreviewer> previewer;
};

// The text of the message box that turns up within `seconds` (answered at once); empty when
// none does. The watch ends with the call, so it cannot catch a later test's box.
QString BoxWithin(int seconds) {
  QString text;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || !box->inherits("CMessageBox")) return;
    text = box->findChild<QLabel*>(QStringLiteral("message"))->text();
    box->done(DLG_RESULT_OK);
  });
  watch.start(5);
  (void)QTest::qWaitFor([&] { return !text.isEmpty(); }, seconds * 1000);
  return text;
}

// Whether a child of this process named `name` runs (by /proc: "pid (comm) state ppid ...").
bool ChildRuns(const std::string& name) {
  const std::string parent = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t close = stat.rfind(')');
    const size_t open = stat.find('(');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) return true;
  }
  return false;
}

}  // namespace

TEST(FilePreviewer, EachKindOfFoundFileShowsAsItShould) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  ScopedLanguageTable texts(Texts());
  MainWindow main(image->Host());
  struct Case {
    const char* name;
    int pictures;
    std::string text;  // the box's text, or its start for a dump
  };
  const Case cases[] = {
      {"photo1.jpg", 1, ""},
      {"photo3.bmp", 1, ""},
      {"tiny.png", 0, "This picture cannot be shown.\n"},
      {"readme", 0, "HELLO.WORLD plain bytes\n\n"},
      // Markup in a document is its text.
      {"letter.docx", 0, "Dear <b>reader\nSecond line\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main.previewer->PreviewSelectedFile(&image->Record(c.name));
    EXPECT_EQ(BoxPictures(main.edit), c.pictures);
    if (!c.pictures) {
      EXPECT_EQ(BoxText(main.edit), c.text);
    }
    // The extracted file is gone once shown; a picture stays in the box.
    EXPECT_TRUE(ScanLogIsEmpty());
    const bool dump = std::string(c.name) == "readme";
    EXPECT_EQ(main.previewer->TempFilePath().empty(), dump);
  }

  // A document that does not convert shows the printable head of its file.
  main.previewer->PreviewSelectedFile(&image->Record("damaged.docx"));
  const std::string dump = BoxText(main.edit);
  EXPECT_EQ(dump.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(dump.substr(dump.size() - 8), ".\x01tail\n\n");  // the zero byte as "."
  EXPECT_TRUE(ScanLogIsEmpty());

  const FoundFileRecord* folder = nullptr;
  for (const FoundFileRecord& r : image->Records()) {
    if (r.isFolder) folder = &r;
  }
  ASSERT_NE(folder, nullptr);
  main.previewer->PreviewSelectedFile(folder);
  EXPECT_EQ(BoxText(main.edit), "This is a folder.\n");
  EXPECT_EQ(FirstParagraphAlignment(main.edit) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  main.previewer->PreviewSelectedFile(nullptr);  // nothing selected: the box stays
  EXPECT_EQ(BoxText(main.edit), "This is a folder.\n");
}

TEST(FilePreviewer, ATwentyMebibyteBufferGivesACappedDump) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  MainWindow main(image->Host());
  main.previewer->PreviewSelectedFile(&image->Record("big.bin"));
  // 64 lines of 1024 characters, each with its line break, and the box's last paragraph.
  EXPECT_EQ(main.edit->document()->characterCount(), 64 * 1025 + 1 + 1);
  EXPECT_EQ(main.edit->document()->blockCount(), 64 + 1 + 1);
  EXPECT_TRUE(main.edit->document()->begin().text().startsWith(QString(1024, QLatin1Char('x'))));
}

TEST(FilePreviewer, APdfShowsItsFirstPageAndLeavesNoFileBehind) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  ScopedLanguageTable texts(Texts());
  MainWindow main(image->Host());
  main.previewer->PreviewSelectedFile(&image->Record("report.pdf"));
  EXPECT_EQ(BoxPictures(main.edit), 1);
  PictureExtent extent;
  ASSERT_TRUE(FindImageOleObject(main.edit, &extent));
  EXPECT_GT(extent.bottom - extent.top, extent.right - extent.left);  // a portrait page
  EXPECT_TRUE(ScanLogIsEmpty());
}

// The netpbm pictures that Qt's reader decodes show as pictures, never as their bytes.
TEST(FilePreviewer, NetpbmPicturesShowAsPictures) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  ScopedLanguageTable texts(Texts());
  MainWindow main(image->Host());
  const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  for (const char* name : {"colour.ppm", "grey.pgm", "bits.pbm"}) {
    SCOPED_TRACE(name);
    const QByteArray format = QByteArray(name).mid(QByteArray(name).indexOf('.') + 1);
    if (!formats.contains(format)) continue;  // this Qt cannot read it: a dump is right
    main.previewer->PreviewSelectedFile(&image->Record(name));
    EXPECT_EQ(BoxPictures(main.edit), 1) << BoxText(main.edit).substr(0, 20);
    PictureExtent extent;
    ASSERT_TRUE(FindImageOleObject(main.edit, &extent));
    EXPECT_EQ(extent.right - extent.left, 60);
    EXPECT_TRUE(ScanLogIsEmpty());
  }
}

// The PDF renderer takes seconds on a heavy page: it runs beside the window, which goes on
// answering (its timers fire) while the companion still works; the page then shows.
TEST(FilePreviewer, APdfThatRendersSlowlyNeverHoldsTheWindow) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  ScopedLanguageTable texts(Texts());
  MainWindow main(image->Host());
  bool answeredWhileRendering = false;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!answeredWhileRendering && ChildRuns("tool")) answeredWhileRendering = true;
  });
  ticker.start(5);
  // The dialog that a long preview shows is left to run; its progress pattern is tested
  // elsewhere.
  main.previewer->PreviewSelectedFile(&image->Record("heavy.pdf"));
  ticker.stop();
  EXPECT_TRUE(answeredWhileRendering);
  EXPECT_EQ(BoxPictures(main.edit), 1);
  EXPECT_FALSE(ChildRuns("tool"));
  EXPECT_TRUE(ScanLogIsEmpty());
}

TEST(FilePreviewer, TheVideoPlayersSignDecidesTheMessage) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedLanguageTable texts(Texts());
  struct Case {
    const char* what;
    const char* player;
    bool message;
  };
  const Case cases[] = {
      {"prints its progress", "echo 'A: 00:00:01 / 00:00:02 (50%)'; sleep 5", false},
      {"prints nothing and ends", "exit 0", true},
      {"prints something else and never ends", "echo starting; exec sleep 1000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedDataHome home;
    ScratchDir programs;
    const DesktopUserForPlayers desktop(programs.path());
    if (!desktop.ready()) GTEST_SKIP() << "no test account could be made";
    PreviewHost host = image->Host(MakeProgramFolder(desktop.InstalledFolder("bin"), c.player));
    host.playerWatchSeconds = 2;
    QString message;
    {
      MainWindow main(host);
      main.previewer->PreviewSelectedFile(&image->Record("clip.avi"));
      message = BoxWithin(4);
      EXPECT_TRUE(main.edit->document()->isEmpty());
      // The media file stays for the player.
      EXPECT_TRUE(fs::exists(PreviewMediaFolder() + "/tmp.avi"));
    }
    EXPECT_EQ(message, c.message ? QStringLiteral("The media player could not play this file.")
                                 : QString());
  }
}

TEST(FilePreviewer, AudioGoesToTheAudioPlayerWithTheExtractedFile) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  ScratchDir programs;
  const DesktopUserForPlayers desktop(programs.path());
  if (!desktop.ready()) GTEST_SKIP() << "no test account could be made";
  const std::string said = programs.File("said"), heard = programs.File("heard");
  // The player says its file once it has read it whole.
  PreviewHost host = image->Host(MakeProgramFolder(
      desktop.InstalledFolder("bin"), "exit 0", "cat \"$1\" > '" + heard + "'; printf '%s' \"$1\" > '" + said + "'"));
  MainWindow main(host);
  main.previewer->PreviewSelectedFile(&image->Record("tone.wav"));
  (void)QTest::qWaitFor([&] { return fs::exists(said) && fs::file_size(said) > 0; }, 5000);
  std::ifstream in(said);
  std::string path((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string media = PreviewMediaFolder() + "/tmp.avi";
  EXPECT_EQ(path, DesktopUserForPlayers::MediaPathSeen(media));
  EXPECT_EQ(Sha256OfFile(media), Sha256OfFile(image->SourceFile("tone.wav")));
  EXPECT_EQ(Sha256OfFile(heard), Sha256OfFile(image->SourceFile("tone.wav")));
}
