#pragma once
// What the image-creation launch needs to know about its source and the chosen image file:
// the proposed file name, the image's size, and whether the target can take the image.
#include <cstdint>
#include <optional>
#include <string>

#include "ui/sources/source_item.h"

// The disk or partition to copy: a whole disk by number, or one partition source.
struct ImageSource {
  int32_t diskIndex = -1;
  SourceItem* partition = nullptr;
  bool IsValid() const { return partition != nullptr ? !partition->IsImage() : diskIndex >= 0; }
};

// "Physical Disk <n + 1>", or "<letter or running number> (<file system>, <size>)"; always a
// plain file name.
std::string ProposedImageName(const ImageSource& source);
// Bytes the image will hold: the disk's length (0 when unknown) or the partition's size.
uint64_t ImageSizeOf(const ImageSource& source);

struct ImageTargetFacts {
  bool onSource = false;   // the file would lie on the disk or partition being copied
  std::string fileSystem;  // of the target's volume, "" when unknown
  std::optional<uint64_t> freeBytes;  // of the target's volume, none when unknown
};

// Reads the facts of a target path (the file need not exist).
ImageTargetFacts ReadImageTargetFacts(const std::string& targetPath, const ImageSource& source);

// The "Messages" key of the first reason to refuse the target, or null when it can take the
// image: on the source (MSG0218), a FAT32 volume and 4 GiB or more (MSG0220), a FAT12/16
// volume and 2 GiB or more (MSG0219), not more free bytes than the image needs (MSG0221).
// Unknown facts never refuse by themselves, except a target that may lie on the source.
const char* ImageTargetRefusal(const ImageTargetFacts& facts, uint64_t imageBytes);
