#include "engine/ntfs/ntfs_file_recovery.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "engine/store/extension_lists.h"
#include "platform/data_folder.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

namespace {

using DataSink = std::function<int32_t(const uint8_t* data, size_t length)>;
using PieceProgress = std::function<int32_t(uint64_t done, uint64_t total)>;

// Streams the first min(size, limit) bytes of the file into the sink.
int32_t CopyFileData(NtfsRecoverySource* source, const FoundFileRecord& record,
                     const NtfsFileInfo& info, uint64_t limit, const DataSink& sink,
                     const PieceProgress& progress) {
  const uint64_t total = std::min(info.dataSize, limit);
  if (info.dataResident) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(total, info.residentData.size()));
    int32_t rc = sink(info.residentData.data(), n);
    if (rc == 0 && n > 0) rc = progress(n, n);
    return rc;
  }
  std::vector<uint8_t> piece(kNtfsCopyPieceBytes);
  uint64_t done = 0;
  while (done < total) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), total - done));
    // Past the initialized size NTFS reads zeros, whatever the clusters hold.
    const size_t fromDisk =
        done >= info.initializedSize
            ? 0
            : static_cast<size_t>(std::min<uint64_t>(n, info.initializedSize - done));
    if (fromDisk > 0) {
      const int32_t rc = source->ReadFileData(record, info, done, piece.data(), fromDisk);
      if (rc != 0) return rc;
    }
    std::memset(piece.data() + fromDisk, 0, n - fromDisk);
    int32_t rc = sink(piece.data(), n);
    if (rc != 0) return rc;
    done += n;
    rc = progress(done, total);
    if (rc != 0) return rc;
  }
  return winerr::kSuccess;
}

class FileWriter {
 public:
  FileWriter(NtfsRecoverySource* source, RecoverProgressCallback callback, void* context)
      : source_(source), callback_(callback), context_(context) {}

  // Loads the file's data first, so that a record that cannot be recovered leaves no file.
  int32_t Write(const FoundFileRecord& record, const std::function<int32_t(OutputFile*, std::string*)>& open,
                const std::string& reportPath) {
    NtfsFileInfo info;
    int32_t rc = source_->LoadFoundFile(record, &info);
    std::string path = reportPath;
    OutputFile file;
    if (rc == 0) rc = open(&file, &path);
    if (rc == 0) {
      rc = CopyFileData(
          source_, record, info, UINT64_MAX,
          [&file](const uint8_t* data, size_t n) { return file.Write(data, n); },
          [&](uint64_t done, uint64_t total) {
            if (callback_ == nullptr || done >= total) return 0;
            return callback_(context_, static_cast<int32_t>(done * 100 / total), 100, 0,
                             path.c_str());
          });
      const int32_t closed = file.Close();
      if (rc == 0) rc = closed;
    }
    if (rc == CancelCode || callback_ == nullptr) return rc;
    const int32_t answer =
        callback_(context_, 100, 100, static_cast<uint32_t>(rc > 0 ? rc : (rc < 0 ? -rc : 0)),
                  path.c_str());
    return rc == 0 && answer != 0 ? answer : rc;
  }

 private:
  NtfsRecoverySource* source_;
  RecoverProgressCallback callback_;
  void* context_;
};

struct QueuedFolder {
  FoundFileRecord record;
  std::string path;
  uint32_t depth;
};

int32_t RecoverFolder(NtfsRecoverySource* source, const FoundFileRecord& folder,
                      const std::string& destination, uint32_t separatorCount,
                      FileWriter* writer) {
  // The folder's own name is made safe; the depth counts the separators of the path as built.
  const std::string safeDestination = SafeRecoveryDestination(destination, RecordName(folder));
  int32_t rc = CreateOutputFolder(safeDestination);
  if (rc != 0) return rc;
  const uint32_t separators = CountPathSeparators(destination);
  std::deque<QueuedFolder> queue;
  queue.push_back({folder, safeDestination, separators > separatorCount ? separators - separatorCount : 0});
  std::set<std::pair<uint32_t, uint32_t>> seen;  // (itemId, depth): each folder once
  int32_t last = 0;
  while (!queue.empty()) {
    QueuedFolder current = std::move(queue.front());
    queue.pop_front();
    if (!seen.insert({current.record.itemId, current.depth}).second) continue;
    RecordList children;
    if (source->ListFolder(&current.record, current.depth, &children) != 0) continue;
    for (const FoundFileRecord& child : children) {
      const std::string name = RecordName(child);
      if (child.isFolder) {
        std::string created;
        rc = CreateUniqueFolder(current.path, name, &created);
        if (rc == 0) queue.push_back({child, created, current.depth + 1});
      } else {
        rc = writer->Write(
            child,
            [&](OutputFile* file, std::string* path) {
              return CreateUniqueFile(current.path, name, file, path);
            },
            JoinPath(current.path, MakeSafeFileName(name)));
      }
      if (rc == CancelCode) return CancelCode;
      last = rc;
    }
  }
  return last;
}

}  // namespace

int32_t RecoverNtfsItem(NtfsRecoverySource* source, const FoundFileRecord* record,
                        const std::string& destination, uint32_t separatorCount,
                        RecoverProgressCallback callback, void* context) {
  if (source == nullptr || record == nullptr || destination.empty())
    return winerr::kInvalidParameter;
  FileWriter writer(source, callback, context);
  if (record->isFolder) return RecoverFolder(source, *record, destination, separatorCount, &writer);
  const std::string path = SafeRecoveryDestination(destination, RecordName(*record));
  const std::string parent = ParentFolderOf(path);
  if (!parent.empty()) {
    const int32_t rc = CreateOutputFolder(parent);
    if (rc != 0) return rc;
  }
  return writer.Write(
      *record,
      [](OutputFile* file, std::string* p) { return file->Open(*p, OutputFile::Mode::kTruncate); },
      path);
}

std::string NtfsPreviewTarget(const std::string& name) {
  const std::string ext = LowerExtension(name);
  if (ext.empty()) return std::string();
  const std::string folder = GetScanLogFolder();
  std::string target;
  if (ExtensionInList(PREVIEW_DOCUMENT_MASK, ext)) target = JoinPath(folder, MakeSafeFileName(name));
  if (ExtensionInList(AUDIO_MASK, ext) || ExtensionInList(VIDEO_MASK, ext))
    target = JoinPath(folder, "tmp.avi");
  if (ExtensionInList(PICTURE_MASK, ext)) target = JoinPath(folder, "tmp.jpg");
  return target;
}

int32_t PreviewNtfsItem(NtfsRecoverySource* source, const FoundFileRecord* record,
                        std::string* extractedPath, uint8_t* buffer, uint32_t* length,
                        PreviewProgressCallback callback, void* context) {
  int32_t rc = winerr::kSuccess;
  uint32_t copied = 0;
  const uint32_t capacity = length ? *length : 0;
  if (extractedPath) extractedPath->clear();
  if (source == nullptr || record == nullptr || record->isFolder) rc = winerr::kInvalidParameter;
  NtfsFileInfo info;
  if (rc == 0) rc = source->LoadFoundFile(*record, &info);
  const PieceProgress progress = [&](uint64_t done, uint64_t total) {
    return callback ? callback(context, static_cast<int32_t>(done * 100 / total), 0) : 0;
  };
  const std::string target = rc == 0 ? NtfsPreviewTarget(RecordName(*record)) : std::string();
  if (rc == 0 && !target.empty()) {
    OutputFile file;
    rc = CreateScanLogFolder();
    if (rc == 0) {
      DeleteOutputFile(target);
      rc = file.Open(target, OutputFile::Mode::kTruncate);
    }
    if (rc == 0) {
      rc = CopyFileData(
          source, *record, info, UINT64_MAX,
          [&file](const uint8_t* data, size_t n) { return file.Write(data, n); }, progress);
      const int32_t closed = file.Close();
      if (rc == 0) rc = closed;
    }
    if (rc == 0) {
      if (extractedPath) *extractedPath = target;
    } else {
      DeleteOutputFile(target);
    }
  } else if (rc == 0) {
    if (buffer == nullptr && capacity > 0) {
      rc = winerr::kInvalidParameter;
    } else {
      rc = CopyFileData(
          source, *record, info, capacity,
          [&](const uint8_t* data, size_t n) {
            const size_t room = capacity - copied;
            const size_t take = std::min(room, n);
            if (take) std::memcpy(buffer + copied, data, take);
            copied += static_cast<uint32_t>(take);
            return 0;
          },
          progress);
    }
  }
  if (callback && rc > 0) callback(context, 100, rc);
  if (length) *length = copied;
  return rc;
}
