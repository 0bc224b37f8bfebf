#pragma once
// Whether this process may make files in a folder, asked once before a run writes many files
// there: the user then hears the system's reason at once, not once for every file.
#include <cstdint>
#include <string>

// 0 when this process (its effective rights: root passes permissions, not a read-only mount)
// may create entries in `folder`; otherwise the result code of win_error.h (kAccessDenied,
// kWriteProtect, kPathNotFound ...). A folder not made yet is judged by the nearest one above
// it that exists, where the run would make it. The folder is opened once and asked through its
// descriptor; the answer holds for that moment only: the run checks every step again.
int32_t CheckFolderWritable(const std::string& folder);

class FolderWay;
// The same for the folder a way was walked to, asked through the descriptor the walk ended on
// (the folders above need not be searchable by the identity asking).
int32_t CheckFolderWritable(const FolderWay& way);
