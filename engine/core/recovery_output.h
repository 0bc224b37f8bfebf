#pragma once
// What a record is recovered into, made by the caller before the engine writes (RecoverInto):
// the one way it is named and created, and the one rule for what becomes of a file made so once
// its recovery has returned.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/engine_interface.h"

class OutputFile;

// Makes the record's output new in `folder` (the folder made first when missing), named after
// `name` made safe, "name(n).ext" when that is taken: a file opened empty in *file and handed
// over as output->file, or a folder as output->folder (its depth is the caller's to set).
// *path gets what was made; 0, or the error of the step that failed.
int32_t MakeRecoveryOutput(const FoundFileRecord& record, const std::string& folder,
                           std::string_view name, OutputFile* file, RecoveryOutput* output,
                           std::string* path);

// A file made for a record, once its recovery has returned: it goes when the target could not
// take its bytes (a full disk), or when nothing reached it and either its result never came
// (`reported` false: a stop before its final report) or the record had bytes and `failed`; what
// stays in the folder is what was recovered, a source that failed midway keeping what arrived.
// The file is closed either way.
void SettleRecoveryFile(OutputFile* file, const FoundFileRecord& record, bool failed,
                        bool reported);
