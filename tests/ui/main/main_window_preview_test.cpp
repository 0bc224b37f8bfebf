// The preview beside the result page's list, through the main window after a real quick scan
// of a FAT32 image of deleted files made by real encoders (the preview tests' image): a picture row shows in PreviewEdit; a filled preview handed to the window
// opens the preview window, whose Prev/Next step through the list's pictures and whose
// recovery folder becomes the page's; sound and video go to their players (stand-in scripts
// in a program folder of the test's own). Offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <filesystem>
#include <fstream>

#include "fixture_images.h"
#include "preview_test_support.h"
#include "engine/store/preview_files.h"
#include "platform/data_folder.h"
#include "recovery_campaign.h"
#include "services/language_manager.h"
#include "test_support.h"
#include "ui/base/dialog_result.h"
#include "ui/controls/file_tree.h"
#include "ui/controls/list_control.h"
#include "ui/controls/tree_list.h"
#include "ui/main/source_page.h"
#include "ui/preview/preview_extraction.h"
#include "ui/preview/preview_host.h"
#include "ui/preview/preview_wnd.h"
#include "ui/results/found_file_results.h"
#include "ui/results_page/results_page.h"
#include "main_window_clicks.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

std::string TextOf(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool HasText(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec) && fs::file_size(path, ec) > 0;
}

class MainWindowPreview : public ::testing::Test {
 protected:
  MainWindowPreview() : languages_(CORV_PROGRAM_DIR) {
    SetLanguageLookup([this](std::string_view section) { return languages_.GetSection(section).GetEntries(); });
  }
  ~MainWindowPreview() override {
    window_.reset();
    SetLanguageLookup({});
  }

  // The image scanned quickly from its file, down to the result page.
  void ScanToResults(const std::string& image) {
    window_ = std::make_unique<ClickableWindow>();
    window_->companionFolder = companions_;
    window_->Create();
    window_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->IsInitialised(); }, 5000));
    ChooseQuickScan(*window_);
    const int row = window_->SourcePage()->AddImageFileRow(image);
    ASSERT_GE(row, 0);
    window_->SourcePage()->List()->SelectSingleItem(row);
    ClickOn(*window_, "BtnAdvanceScan");
    ClickOn(*window_, "BtnScan");
    ASSERT_EQ(window_->CurrentPage(), kRecoverPage);
  }

  // Lists the group of `key` ("jpg"); false when the results have none.
  bool ShowGroup(const char* key) {
    const FileGroups& groups = window_->FoundFiles().Groups();
    for (uint32_t g = 0; g < groups.size(); ++g) {
      if (groups[g].key == key) return window_->ResultsPage()->TypeTree()->SelectNode(window_->ResultsPage()->GroupNode(g));
    }
    return false;
  }

  // A preview filled as the extraction dialog fills it, with the window's engines.
  std::unique_ptr<PreviewData> Extracted(const FoundFileRecord& record) {
    PreviewEnvironment environment = PreviewHostOverSources(window_->Sources()).environment;
    environment.programFolder = companions_;
    auto data = std::make_unique<PreviewData>();
    EXPECT_EQ(ExtractPreview(record, environment, data.get(), nullptr, nullptr), 0);
    return data;
  }

  CLanguageManager languages_;
  OnlyRegisteredDisks registry_;
  ScopedDataHome home_;
  ScratchDir dir_;
  const DesktopUserForPlayers desktop_{dir_.path()};
  const std::string videoSaid_ = dir_.File("video_said");
  const std::string audioSaid_ = dir_.File("audio_said");
  // "Player" says its arguments and shows its progress sign; "Player1" says its file.
  const std::string companions_ = MakeProgramFolder(
      desktop_.InstalledFolder("bin"), "printf '%s\\n' \"$@\" > '" + videoSaid_ + "'; echo ' A: 00:00:01 (50%)'; sleep 2",
      "printf '%s' \"$1\" > '" + audioSaid_ + "'");
  std::unique_ptr<ClickableWindow> window_;
};

}  // namespace

TEST_F(MainWindowPreview, TheListsFilesShowBesideItInThePreviewWindowAndInThePlayers) {
  if (!desktop_.ready()) GTEST_SKIP() << "no test account could be made";
  REQUIRE_PREVIEW_IMAGE(made);
  const std::string image = dir_.File("fat.img");
  fs::copy_file(made->SourceFile("fat.img"), image);
  ScanToResults(image);
  if (HasFatalFailure()) return;
  CResultsPage* page = window_->ResultsPage();
  auto* preview = ControlOf<QTextEdit>(*window_, "PreviewEdit");
  const auto rowOf = [&](const char* name) {
    const RecordList listed = page->ListedRecords();
    for (size_t i = 0; i < listed.size(); ++i)
      if (RecordName(listed[i]) == RecordName(made->Record(name))) return static_cast<int>(i);
    ADD_FAILURE() << name << " is not listed";
    return 0;
  };

  // A row of bytes shows their dump; a picture row then shows the picture in its place.
  ASSERT_TRUE(ShowGroup("unknow"));
  ASSERT_TRUE(page->FileList()->SelectSingleItem(rowOf("readme")));
  EXPECT_EQ(preview->toPlainText().toStdString().substr(0, 11), "HELLO.WORLD");
  ASSERT_TRUE(ShowGroup("png"));
  // Another group's list: the last group's preview goes with it.
  EXPECT_TRUE(preview->document()->isEmpty()) << preview->toPlainText().toStdString();
  const RecordList pictures = page->ListedRecords();
  ASSERT_GE(pictures.size(), 3u);
  ASSERT_TRUE(page->FileList()->SelectSingleItem(rowOf("photo2.png")));
  EXPECT_EQ(BoxPictures(preview), 1);
  EXPECT_EQ(RecordName(*page->SelectedRecord()), RecordName(made->Record("photo2.png")));

  // The preview window over the first picture: Prev/Next over the listed pictures, wrapping
  // round; "Recover..." writes the one file and its folder becomes the page's.
  ScratchDir target;
  std::vector<std::string> shown;
  std::vector<std::string> browsed;
  bool closed = false;
  RunInModalLoop([&](QWidget* modal) {
    auto* window = qobject_cast<CPreviewWnd*>(modal);
    for (const FoundFileRecord& r : window->BrowseRecords()) browsed.push_back(RecordName(r));
    const auto name = [&] { return window->findChild<QLabel*>(QStringLiteral("FileName"))->text().toStdString(); };
    shown.push_back(name());
    for (const char* button : {"PrevBtn", "NextBtn", "NextBtn"}) {
      window->findChild<QPushButton*>(QLatin1String(button))->click();
      QCoreApplication::sendPostedEvents();  // the window's queued refresh
      shown.push_back(name());
    }
    RunInModalLoop([&](QWidget* chooser) {
      RunInModalLoop([&](QWidget* recover) {
        auto* finish = recover->findChild<QAbstractButton*>(QStringLiteral("FinishBtn"));
        ASSERT_NE(finish, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 60000));
        finish->click();
      }, "CRecoverProcessWnd");
      auto* files = qobject_cast<QFileDialog*>(chooser);
      files->setDirectory(QString::fromStdString(target.path()));
      files->selectFile(QString::fromStdString(target.path() + "/"));
      QMetaObject::invokeMethod(files, "accept");
    }, "QFileDialog");
    window->findChild<QPushButton*>(QStringLiteral("RecoveryBtn"))->click();
    window->done(DLG_RESULT_CANCEL);
    closed = true;
  }, "CPreviewWnd");
  window_->PostPlayMedia(Extracted(pictures[0]));
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 60000));
  std::vector<std::string> listed;
  for (const FoundFileRecord& r : pictures) listed.push_back(RecordName(r));
  EXPECT_EQ(browsed, listed);
  EXPECT_EQ(shown, (std::vector<std::string>{listed[0], listed.back(), listed[0], listed[1]}));
  EXPECT_EQ(page->RecoverFolder(), target.path());
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(target.path()))
    if (entry.is_regular_file()) written.push_back(entry.path().string());
  ASSERT_EQ(written.size(), 1u);
  // The picture shown when "Recover..." was pressed.
  EXPECT_EQ(fs::path(written[0]).filename().string(), listed[1]);
  // "album/inner.png" was a copy of photo2.png.
  const char* original = RecordName(pictures[1]) == RecordName(made->Record("tiny.png")) ? "tiny.png" : "photo2.png";
  EXPECT_EQ(Sha256OfFile(written[0]), Sha256OfFile(made->SourceFile(original)));

  // A video row goes to "Player" with the extracted file as its last argument; the box stays
  // empty, and the progress sign means no message.
  const std::string media = PreviewMediaFolder() + "/tmp.avi";
  ASSERT_TRUE(ShowGroup("avi"));
  ASSERT_TRUE(page->FileList()->SelectSingleItem(rowOf("clip.avi")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return HasText(videoSaid_); }, 10000));
  const std::string arguments = TextOf(videoSaid_);
  EXPECT_TRUE(arguments.ends_with("\n" + DesktopUserForPlayers::MediaPathSeen(media) + "\n")) << arguments;
  EXPECT_TRUE(preview->document()->isEmpty());
  EXPECT_EQ(Sha256OfFile(media), Sha256OfFile(made->SourceFile("clip.avi")));
  QTest::qWait(300);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // A filled sound preview handed to the window goes to "Player1" with its file.
  window_->PostPlayMedia(Extracted(made->Record("tone.wav")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return HasText(audioSaid_); }, 10000));
  EXPECT_EQ(TextOf(audioSaid_), DesktopUserForPlayers::MediaPathSeen(media));
  EXPECT_EQ(Sha256OfFile(media), Sha256OfFile(made->SourceFile("tone.wav")));
}
