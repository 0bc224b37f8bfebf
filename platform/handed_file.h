#pragma once
// A file a child dropped to another account reads although that account could not open it by
// its name (it lies in a folder of root's): our descriptor of it, or of a copy the account may
// read, becomes the child's descriptor 3, and the child opens it again through /proc/self/fd.
// Where the name matters to what the child prints (an archive lister names a compressed
// file's content after it), a link of that name to the descriptor, in a folder of its own that
// the child reaches as its descriptor 4, keeps it. A child that keeps our ids gets the path.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/child_account.h"

class HandedFile {
 public:
  enum class Naming { Descriptor, KeepName };

  HandedFile() = default;
  ~HandedFile();
  HandedFile(const HandedFile&) = delete;
  HandedFile& operator=(const HandedFile&) = delete;

  // 0, or why the file cannot be handed to a child for `who` (kNoSuchUser: no desktop user).
  int32_t Prepare(const std::string& path, ChildRunsAs who, Naming naming = Naming::Descriptor);

  // The path the child opens the file by, and the descriptors to hand on (ChildProcessOptions::
  // handOn), in their order.
  const std::string& ChildPath() const { return childPath_; }
  std::vector<int> Descriptors() const;

 private:
  int32_t OpenReadable(const std::string& path);
  int32_t LinkByName(const std::string& path);
  void DropLink();
  void Release();

  std::string childPath_;
  int fileFd_ = -1;
  int linkFolderFd_ = -1;
  std::string linkFolder_, linkName_;
};
