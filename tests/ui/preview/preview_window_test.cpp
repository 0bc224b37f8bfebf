/*
 * Drives the preview window the way a user does: it clicks its buttons, answers the dialogs they
 * open and compares recovered files with their originals. The picture search is tested first on
 * small hand-made lists, without a window. The other tests need the shared image and are skipped
 * when it cannot be made. Dialogs block their caller, so each handler is handed to RunInModalLoop
 * before the call that opens its dialog, and handlers nest where one dialog leads to another.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <filesystem>

#include "fixture_images.h"
#include "engine/factories/engine_factories.h"
#include "platform/data_folder.h"
#include "preview_test_support.h"
#include "results_fixtures.h"
#include "recovery_support.h"
#include "test_support.h"
#include "ui/preview/preview_wnd.h"
#include "ui/recover/recover_target.h"
#include "ui/sources/source_items.h"
#include "ui_test_support.h"

namespace fs = std::filesystem;

namespace {

// Fields not named here are zero, so two such records differ in source only when a test sets
// driveLetter itself.
FoundFileRecord Listed(const char* name, uint32_t itemId, uint32_t isFolder = 0) {
  FoundFileRecord record{};
  SetRecordName(&record, name);
  record.itemId = itemId;
  record.isFolder = isFolder;
  return record;
}

// Turns a search into one comparable string. `out` starts as "unchanged", so "87:unchanged" shows
// both that the search failed and that it left the output record alone. The prefix stands for any
// nonzero result; the number itself is not compared.
std::string Found(int32_t (*find)(const RecordList&, const FoundFileRecord*, FoundFileRecord*),
                  const RecordList& records, const FoundFileRecord* current) {
  FoundFileRecord out = Listed("unchanged", 0);
  const int32_t result = find(records, current, &out);
  return result == 0 ? RecordName(out) : "87:" + RecordName(out);
}

// The preview window over a filled preview of `name`, with `during` run in its modal run.
void ShowPreviewOf(PreviewImage* image, PreviewHost host, const char* name,
                   const std::function<void(CPreviewWnd*)>& during) {
  auto data = std::make_unique<PreviewData>();
  // ASSERT leaves only this helper, not the test that called it. The code after the call still
  // runs, but `during` has not.
  ASSERT_EQ(ExtractPreview(image->Record(name), host.environment, data.get(), nullptr, nullptr), 0);
  auto* window = new CPreviewWnd(host, std::move(data));
  window->CreatePopUp(nullptr, 600, 500);
  // Set up before ShowPopUp, which returns only once done() has ended the modal run. Whatever a
  // test wants to know about the window must be read inside `during`, because the window is gone
  // when this helper returns.
  RunInModalLoop([&](QWidget*) {
    during(window);
    window->done(DLG_RESULT_CANCEL);
  });
  window->ShowPopUp();
  window->DeleteSelf();
}

QString ShownName(CPreviewWnd* window) {
  return window->findChild<QLabel*>(QStringLiteral("FileName"))->text();
}

// Leaves the window up to date, so a caller can read the name and the box straight after it.
void Click(CPreviewWnd* window, const char* button) {
  window->findChild<QPushButton*>(QLatin1String(button))->click();
  QCoreApplication::sendPostedEvents();  // the self-posted refresh
}

}  // namespace

TEST(PreviewWnd, PicturesAreFoundForwardAndBackWrappingRound) {
  // The pictures are a.jpg, b.png, c.p and d.gif. "x." has an empty extension, which must not
  // count as a match although an empty string is a substring of any list.
  const RecordList records = {Listed("a.jpg", 1), Listed("notes.txt", 2), Listed("b.png", 3),
                              Listed("x.", 4),    Listed("c.p", 5),       Listed("d.gif", 6)};
  const FoundFileRecord first = records[0], last = records[5], middle = records[2];
  const FoundFileRecord stranger = Listed("z.jpg", 99);
  using W = CPreviewWnd;
  EXPECT_EQ(Found(&W::FindNextPicture, records, &first), "b.png");
  EXPECT_EQ(Found(&W::FindNextPicture, records, &middle), "c.p");  // "p" is in the list by substring
  EXPECT_EQ(Found(&W::FindNextPicture, records, &last), "a.jpg");  // wraps to the first
  EXPECT_EQ(Found(&W::FindPreviousPicture, records, &first), "d.gif");  // wraps to the last
  EXPECT_EQ(Found(&W::FindPreviousPicture, records, &middle), "a.jpg");
  // With no current record the search starts at the list's beginning.
  EXPECT_EQ(Found(&W::FindNextPicture, records, nullptr), "a.jpg");
  // A record that is not in the list stops the forward search, while the backward search still
  // gives the last picture.
  EXPECT_EQ(Found(&W::FindNextPicture, records, &stranger), "87:unchanged");
  EXPECT_EQ(Found(&W::FindPreviousPicture, records, &stranger), "d.gif");

  // One picture among other files: wrapping round to the current picture itself counts as finding
  // nothing.
  const RecordList single = {Listed("only.jpg", 1), Listed("notes.txt", 2), Listed("x.", 3)};
  EXPECT_EQ(Found(&W::FindNextPicture, single, &single[0]), "87:unchanged");
  EXPECT_EQ(Found(&W::FindPreviousPicture, single, &single[0]), "87:unchanged");

  // Two sources' records with one item id are told apart by their source.
  FoundFileRecord otherSource = Listed("same.jpg", 7);
  // By item id alone the search would stop at the first "same.jpg" and give the second one as
  // next. The expected "e.jpg" shows that the second was recognised as the current record.
  otherSource.driveLetter = 1002;
  const RecordList twoSources = {Listed("same.jpg", 7), otherSource, Listed("e.jpg", 8)};
  EXPECT_EQ(Found(&W::FindNextPicture, twoSources, &otherSource), "e.jpg");
}

TEST(PreviewWnd, PrevAndNextStepThroughThePicturesOfTheFileList) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  ScopedLanguageTable texts({});
  std::vector<QString> names;
  int pictures = 0;
  ShowPreviewOf(image, image->Host(), "photo1.jpg", [&](CPreviewWnd* window) {
    auto* edit = window->findChild<QTextEdit*>(QStringLiteral("PreviewEdit"));
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("PrevBar"))->isVisible());
    for (const FoundFileRecord& r : window->BrowseRecords()) EXPECT_EQ(r.isFolder, 0u);
    names.push_back(ShownName(window));
    pictures += BoxPictures(edit);
    // With the opening picture at position s, the six names are those at s, s+1, s+2, s+1, s and
    // s-1.
    for (const char* button : {"NextBtn", "NextBtn", "PrevBtn", "PrevBtn", "PrevBtn"}) {
      Click(window, button);
      names.push_back(ShownName(window));
      pictures += BoxPictures(edit);
    }
  });
  // The list's pictures in the engine's order, whatever it is.
  std::vector<QString> order;
  // The expected order is worked out from the engine's records, not from the window's own list, so
  // the two can disagree. The .ppm, .pgm and .pbm files are left out of it.
  for (const FoundFileRecord& r : image->Records()) {
    const std::string n = RecordName(r);
    if (!r.isFolder && (n.ends_with(".jpg") || n.ends_with(".png") || n.ends_with(".bmp"))) {
      order.push_back(QString::fromStdString(n));
    }
  }
  // With fewer than three pictures, the start and the two steps forward could not be three
  // different names.
  ASSERT_GE(order.size(), 3u);
  const auto at = [&](const QString& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  const auto step = [&](ptrdiff_t from, int by) {
    // The size is added before the remainder because C++ gives a negative remainder for a negative
    // number. With 4 pictures, one step back from 0 is (0 - 1 + 4) % 4 = 3, the last one. The
    // casts keep the sum signed.
    return order[static_cast<size_t>((from + by + static_cast<ptrdiff_t>(order.size())) % static_cast<ptrdiff_t>(order.size()))];
  };
  const ptrdiff_t start = at(QString::fromStdString(RecordName(image->Record("photo1.jpg"))));
  EXPECT_EQ(names[1], step(start, 1));
  EXPECT_EQ(names[2], step(start, 2));
  EXPECT_EQ(names[3], step(start, 1));
  EXPECT_EQ(names[4], names[0]);
  EXPECT_EQ(names[5], step(start, -1));  // wraps round to the list's last picture
  // Every shown picture that decodes is in the box (tiny.png shows the note; broken.jpg is not
  // listed at all: its first sector fails the JPEG check, and such pictures are left out).
  EXPECT_GE(pictures, 3);
  // Looked at after the window has closed: stepping through the pictures must leave no files
  // behind.
  EXPECT_TRUE(ScanLogIsEmpty());
}

// big.bin has 22020096 bytes, which is 21 MiB, so it is the capacity and not the file's end that
// stops the read.
TEST(PreviewWnd, ADumpHasNoStepBarsAndIsCapped) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  ShowPreviewOf(image, image->Host(), "big.bin", [&](CPreviewWnd* window) {
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("PrevBar"))->isVisible());
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("NextBar"))->isVisible());
    EXPECT_EQ(window->Data().rawLength, kPreviewRawCapacity);  // the engine's 20 MiB
    auto* edit = window->findChild<QTextEdit*>(QStringLiteral("PreviewEdit"));
    // 64 lines of 1024 bytes (a byte above 0x7F is one character).
    EXPECT_EQ(edit->document()->characterCount(), 64 * 1025 + 1 + 1);
  });
}

TEST(PreviewWnd, RecoverWritesTheOneFileIntoTheChosenFolderAfterTheQuestionOnAScannedSource) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  ScopedLanguageTable texts({{"Messages", {{"MSG0805", "The folder is on a scanned disk."}}}});
  ScratchDir target;
  ScopedDesktopHome desktopHome;
  std::string lastChosen;  // the main window's recovery folder
  for (const bool onScannedSource : {false, true}) {
    for (const int answer : {DLG_RESULT_CANCEL, DLG_RESULT_OK}) {
      // Without a scanned source no question is asked, so the answer would change nothing. Three
      // rounds remain: no question, question cancelled, question accepted.
      if (!onScannedSource && answer == DLG_RESULT_CANCEL) continue;
      SCOPED_TRACE(std::to_string(onScannedSource) + " " + std::to_string(answer));
      // Each round has a folder of its own, so a file written in one cannot satisfy or spoil the
      // check of another.
      const std::string folder = target.File(std::to_string(onScannedSource) + std::to_string(answer));
      fs::create_directories(folder);
      PreviewHost host = image->Host();
      std::string recoverFolder;
      QString asked;
      host.folderOnScannedSource = [&](const std::string&) { return onScannedSource; };
      host.setRecoverFolder = [&](const std::string& f) { recoverFolder = f; };
      // Empty in the first round, which is what makes the chooser open in the desktop user's home.
      host.recoverFolder = [&] { return lastChosen; };
      host.recoverRecord = [&](QWidget*, const FoundFileRecord& record, const std::string& into) {
        RecoverLikeTheRun(image->Engine(), record, into);
      };
      ShowPreviewOf(image, host, "photo2.png", [&](CPreviewWnd* window) {
        // Set up while the preview is already in its modal run and before the click, since the
        // click does not return until the chooser has been answered.
        RunInModalLoop([&](QWidget* chooser) {
          auto* files = qobject_cast<QFileDialog*>(chooser);
          ASSERT_NE(files, nullptr);
          EXPECT_EQ(files->windowTitle(), QStringLiteral("Select location for recovery"));
          // The desktop user's home at first, then the folder chosen last.
          EXPECT_EQ(files->directory().absolutePath().toStdString(),
                    lastChosen.empty() ? desktopHome.path() : lastChosen);
          // Must be in place before the chooser is accepted, because accepting it leads to the
          // question. In the round without a question no handler is left waiting.
          if (onScannedSource) {
            RunInModalLoop([&](QWidget* box) {
              asked = box->findChild<QLabel*>(QStringLiteral("message"))->text();
              static_cast<QDialog*>(box)->done(answer);
            }, "CMessageBox");
          }
          files->setDirectory(QString::fromStdString(folder));
          files->selectFile(QString::fromStdString(folder + "/"));
          // accept() is protected in QFileDialog, so it is called by name through Qt's
          // meta-object.
          QMetaObject::invokeMethod(files, "accept");
        }, "QFileDialog");
        Click(window, "RecoveryBtn");
      });
      // Holds for the cancelled round too: the chosen folder is remembered even when the user then
      // declines to recover into it.
      EXPECT_EQ(recoverFolder, folder);
      lastChosen = recoverFolder;
      EXPECT_EQ(asked, onScannedSource ? QStringLiteral("The folder is on a scanned disk.") : QString());
      // The recovered file carries the name from the scan, without its original first letter,
      // while its bytes are compared with the original.
      const std::string written = folder + "/" + RecordName(image->Record("photo2.png"));
      if (answer == DLG_RESULT_OK) {
        EXPECT_EQ(Sha256OfFile(written), Sha256OfFile(image->SourceFile("photo2.png")));
      } else {
        EXPECT_FALSE(fs::exists(written));
      }
    }
  }
}

// A folder the program cannot write is said in a box before anything is recovered.
TEST(PreviewWnd, RecoverIntoAFolderItCannotWriteSaysSoAndRecoversNothing) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  ScratchDir target;
  const std::string folder = target.File("unwritable");
  // Kept in scope for the whole test, so the folder is still unwritable when the window tries it.
  const UnwritableFolder unwritable(folder);
  if (!unwritable.made()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  PreviewHost host = image->Host();
  bool recovered = false;
  // Only notes that it was called; the flag staying false shows that the window stopped before
  // asking for a recovery.
  host.recoverRecord = [&](QWidget*, const FoundFileRecord&, const std::string&) { recovered = true; };
  QString said;
  ShowPreviewOf(image, host, "photo2.png", [&](CPreviewWnd* window) {
    RunInModalLoop([&](QWidget* chooser) {
      // The message box follows the chooser's acceptance, so its handler is set up first.
      RunInModalLoop([&](QWidget* box) {
        said = box->findChild<QLabel*>(QStringLiteral("message"))->text();
        static_cast<QDialog*>(box)->done(DLG_RESULT_OK);
      }, "CMessageBox");
      auto* files = qobject_cast<QFileDialog*>(chooser);
      files->setDirectory(QString::fromStdString(folder));
      files->selectFile(QString::fromStdString(folder + "/"));
      QMetaObject::invokeMethod(files, "accept");
    }, "QFileDialog");
    Click(window, "RecoveryBtn");
  });
  EXPECT_FALSE(recovered);
  EXPECT_EQ(said.toStdString(), UnwritableRecoverFolderText(folder, unwritable.reason()));
}

TEST(PreviewHostOverSources, RecoversOneFoundFileThroughTheRecoverDialog) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  ScratchDir target;
  SourceItems sources;
  SourceItem* item = sources.AddImage(image->SourceFile("fat.img"));
  // The test scans the same image with an engine of its own, held by the source item. Its key is
  // the one the host's engine lookup is asked for below.
  item->engine = CreateEngineForImage(item->imagePath, item->engineKey, kScanModeQuick);
  ASSERT_NE(item->engine, nullptr);
  ASSERT_EQ(item->engine->Scan(nullptr), 0);
  RecordList root;
  ASSERT_EQ(item->engine->GetFolderItems(nullptr, 0, &root), 0);
  // Both scans list a deleted file under the same shortened name, so here the whole name can be
  // compared.
  const std::string wanted = RecordName(image->Record("photo3.bmp"));
  const auto found = std::find_if(root.begin(), root.end(),
                                  [&](const FoundFileRecord& r) { return RecordName(r) == wanted; });
  ASSERT_NE(found, root.end());

  PreviewHost host = PreviewHostOverSources(sources);
  EXPECT_NE(host.environment.findEngine(item->engineKey), nullptr);
  EXPECT_FALSE(host.folderOnScannedSource(target.path()));  // an image is not where files go
  // recoverRecord blocks until the recovery dialog closes. The finish button becoming visible is
  // taken as the end of the work; after 60 seconds the dialog is closed anyway, and an unfinished
  // recovery then shows in the file checks below.
  RunInModalLoop([&](QWidget* recover) {
    auto* finish = recover->findChild<QAbstractButton*>(QStringLiteral("FinishBtn"));
    (void)QTest::qWaitFor([&] { return finish != nullptr && finish->isVisible(); }, 60000);
    static_cast<QDialog*>(recover)->done(DLG_RESULT_OK);
  }, "CRecoverProcessWnd");
  host.recoverRecord(nullptr, *found, target.path());
  std::vector<std::string> written;
  // Searches all subfolders, so the test does not depend on where below the target the file is
  // put.
  for (const auto& entry : fs::recursive_directory_iterator(target.path())) {
    if (entry.is_regular_file()) written.push_back(entry.path().string());
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(Sha256OfFile(written[0]), Sha256OfFile(image->SourceFile("photo3.bmp")));
}
