#pragma once
// Where the recovered files go: the folder the user chose, and whether it lies on a source
// that was scanned (saving there can overwrite files not yet recovered, so the user confirms).
// The results page and the preview ask the same question here.
#include <QString>
#include <string>
#include <vector>

#include "platform/device_identity.h"

class QWidget;
class SourceItems;
struct FileIdentity;
struct SourceItem;

// The chosen folder without its trailing "/" ("/" itself stays).
std::string RecoverFolderFromChoice(const QString& chosen);

// Before a run: whether the run can make files in the folder, asked with the identity it will
// write with (as root, the user who can change the folder). When it cannot, an error box over
// `parent` names the folder and the reason, and the answer is false.
bool RecoverFolderWritableOrSaid(QWidget* parent, const std::string& folder);
// That box's text.
std::string UnwritableRecoverFolderText(const std::string& folder, int32_t error);
// Its text where the program works in the folder as another user (as root, the one who can
// change the way to it), who may not write in it though root could: who, and why.
std::string NotTheUsersRecoverFolderText(const std::string& folder, const FileIdentity& identity);
// What a scan of the source read: the image file, or its stretch of the disk (and what a mapped
// disk lies on). Nothing when the disk node is gone or is another disk's now.
std::vector<StorageStretch> StorageOfSourceItem(const SourceItem& item,
                                                const SystemTables& tables = {});

// The first scanned source (one with an engine) that shares storage with the folder's file
// system; null when none, or when the folder's storage cannot be told.
const SourceItem* ScannedSourceHoldingFolder(const std::string& folder, const SourceItems& sources,
                                             const SystemTables& tables = {});
