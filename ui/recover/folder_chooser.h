#pragma once
// The folder chooser of a recovery: Qt's own dialog, whose "New Folder" (its button and its
// menu entry) makes the folder with the identity the way to the shown folder gives (as root,
// that of the user who can change it), so that the folder made there can then be chosen.
#include <QString>
#include <cstdint>
#include <string>

class QFileDialog;
class QWidget;

// The chosen folder, "" when none was chosen.
QString ChooseRecoverFolder(QWidget* parent, const QString& title, const QString& start);

// Gives an open chooser our "New Folder" in place of Qt's.
void MakeNewFolderAsTheWayGives(QFileDialog* chooser);

// Makes "New Folder" (else "New Folder (2)", ...) in `folder`, walked to by descriptors, with
// the identity its way gives; the new folder's path, or "" and *error.
std::string MakeNewFolderIn(const std::string& folder, int32_t* error);
