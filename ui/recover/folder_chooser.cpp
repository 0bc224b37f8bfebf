/*
 * Runs Qt's folder dialog with its New Folder controls rewired before it opens. A click reads the
 * folder on show, makes a new one in it under the identity that FolderWay reports, and then
 * selects it or shows the reason in a box. Failures travel back as an error number beside an empty
 * path.
 */
#include "ui/recover/folder_chooser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <cerrno>

#include "platform/error_text.h"
#include "platform/file_identity.h"
#include "platform/win_error.h"
#include "services/text_format.h"
#include "ui/base/folder_refusal_text.h"
#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"

namespace {

constexpr const char* kNewFolder = "New Folder";
constexpr int kNamesTried = 100;

// The first try has no number: 1 gives "New Folder", 2 gives "New Folder (2)".
std::string NewFolderName(int n) {
  return n == 1 ? std::string(kNewFolder) : std::string(kNewFolder) + " (" + std::to_string(n) + ")";
}

// A refusal that concerns the folder's identity has its own wording and goes first; other errors
// get the general sentence with the system's text.
std::string NewFolderFailedText(const std::string& folder, int32_t error) {
  std::string text = FolderIdentityRefusedText(folder, error);
  if (!text.empty()) return text;
  text = GetLanguageText("Messages", "NewFolderFailed");
  if (text.empty()) text = "No new folder can be made in this folder: %s %s";
  return TextWithLineOfItsOwn(text, folder, {SystemErrorText(error)});
}

void MakeNewFolderShown(QFileDialog* chooser) {
  const std::string shown = chooser->directory().absolutePath().toStdString();
  int32_t error = 0;
  const std::string made = MakeNewFolderIn(shown, &error);
  if (made.empty()) {
    CMessageBox box;
    box.ShowMessage(MESSAGE_BOX_ERROR, chooser, QString::fromStdString(NewFolderFailedText(shown, error)), 450, 150);
    return;
  }
  // Chosen at once: the name field takes it even before the dialog's list shows the folder.
  const QString name = QString::fromStdString(made.substr(made.find_last_of('/') + 1));
  chooser->selectFile(name);
  if (auto* field = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) field->setText(name);
}

}  // namespace

std::string MakeNewFolderIn(const std::string& folder, int32_t* error) {
  const FolderWay way(folder);
  *error = way.identity().refusal;
  if (*error != 0) return {};
  // Stays in force until the return, so both the opening and the mkdirat run under this identity.
  const ScopedFileIdentity as(way.identity());
  if ((*error = as.error()) != 0) return {};
  const int opened = way.Open(false, error);
  if (opened < 0) return {};
  std::string made;
  // Only a name already taken leads to the next number; with all 100 taken the result is
  // kAlreadyExists.
  for (int n = 1; n <= kNamesTried && made.empty(); ++n) {
    // Relative to the open descriptor, so the path is not walked again between the check and the
    // making.
    if (::mkdirat(opened, NewFolderName(n).c_str(), 0777) == 0) {
      // The root is dropped here, else the result would start with "//".
      made = (folder == "/" ? std::string() : folder) + "/" + NewFolderName(n);
    } else if (errno != EEXIST) {
      break;
    }
  }
  *error = made.empty() ? (errno == EEXIST ? winerr::kAlreadyExists : LastWinError()) : winerr::kSuccess;
  ::close(opened);
  return made;
}

void MakeNewFolderAsTheWayGives(QFileDialog* chooser) {
  // Qt's own would make it as root, in a folder the user then cannot write in.
  auto* button = chooser->findChild<QAbstractButton*>(QStringLiteral("newFolderButton"));
  auto* action = chooser->findChild<QAction*>(QStringLiteral("qt_new_folder_action"));
  if (button != nullptr) {
    // Cuts each connection from the button to the dialog, Qt's own handler among them; otherwise
    // one click would run both.
    QObject::disconnect(button, nullptr, chooser, nullptr);
    QObject::connect(button, &QAbstractButton::clicked, chooser, [chooser] { MakeNewFolderShown(chooser); });
  }
  if (action != nullptr) {
    QObject::disconnect(action, nullptr, chooser, nullptr);
    QObject::connect(action, &QAction::triggered, chooser, [chooser] { MakeNewFolderShown(chooser); });
  }
}

QString ChooseRecoverFolder(QWidget* parent, const QString& title, const QString& start) {
  QFileDialog chooser(parent, title, start);
  // Must come before the rewiring: the button and action are found as child widgets, which a
  // native dialog does not have.
  chooser.setOption(QFileDialog::DontUseNativeDialog, true);
  chooser.setFileMode(QFileDialog::Directory);
  chooser.setOption(QFileDialog::ShowDirsOnly, true);
  MakeNewFolderAsTheWayGives(&chooser);
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
  return chooser.selectedFiles().constFirst();
}
