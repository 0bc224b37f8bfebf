#pragma once
// A whole volume from the input (a sparse image, see fuzz_support.h), opened and scanned by a
// quick engine, then listed and recovered the way the program does: every folder walked, every
// path asked for, every type listed, every file previewed and recovered. Every structure of the
// volume is untrusted; every step must end without a fault.
#include <cstdint>
#include <string>

#include "engine/core/engine_interface.h"
#include "tests/recover_into_new_output.h"
#include "fuzz_support.h"

// Large enough for a small FAT32 volume, small enough to stay quick.
constexpr uint64_t kFuzzImageBytes = 40u << 20;
// Recovered files larger than this are left out: their reads are those of the smaller ones.
constexpr uint64_t kFuzzRecoverBytes = 4u << 20;
constexpr char kFuzzAllTypes[] =
    ".jpg.png.gif.bmp.tif.mp3.wav.avi.mp4.zip.7z.gz.pdf.doc.docx.xls.txt.bin.dat.other";

inline void FuzzRecoverTree(IFileRecoveryParse* engine, const FoundFileRecord* folder,
                            uint32_t depth, const std::string& out, int* budget) {
  RecordList children;
  if (--*budget < 0 || engine->GetFolderItems(folder, depth, &children) != 0) return;
  for (size_t i = 0; i < children.size() && *budget > 0; ++i) {
    const FoundFileRecord& child = children[i];
    std::string path;
    engine->GetItemPath(&child, &path);
    const std::string name = std::to_string(depth) + "_" + std::to_string(i);
    if (child.isFolder) {
      uint32_t count = 0;
      engine->CountSubtreeFiles(&child, depth + 1, &count);
      FuzzRecoverTree(engine, &child, depth + 1, out, budget);
      // The folder's own recovery walks its children again, below a folder of its own.
      RecoverIntoNewOutput(engine, child, out, name, depth + 1, nullptr);
      continue;
    }
    uint8_t preview[4096];
    uint32_t length = sizeof preview;
    FoundFileRecord inBuffer = child;
    SetRecordName(&inBuffer, "preview");  // no extension: into the buffer, not a file
    engine->Preview(&inBuffer, nullptr, preview, &length, nullptr, nullptr);
    if (child.size <= kFuzzRecoverBytes) RecoverIntoNewOutput(engine, child, out, name + ".dat", 0, nullptr);
  }
}

template <class Engine>
int FuzzWholeImage(const uint8_t* data, size_t size) {
  static MemoryImage image;
  const std::string out = FuzzScratchFolder() + "/out";
  if (!LoadSparseImage(&image, data, size, kFuzzImageBytes)) return 0;
  {
    Engine engine;
    if (engine.OpenImage(image.path(), 'Z') == 0 && engine.Scan(nullptr) == 0) {
      int budget = 400;
      FuzzRecoverTree(&engine, nullptr, 0, out, &budget);
      RecordList typed;
      engine.GetItemsByType(kFuzzAllTypes, &typed);
      uint32_t count = 0;
      engine.CountSubtreeFiles(nullptr, 0, &count);
    }
    uint64_t position = 0, length = 0;
    if (engine.BuildAllocationBitmap() == 0) {
      for (int i = 0; i < 64; ++i) {
        engine.GetNextFreeExtent(&position, &length);
        if (length == 0) break;
        position += length;
      }
    }
  }
  ForgetScans();
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
  return 0;
}
