/*
 * Runs a shell script that writes the files, puts them in a FAT32 image and deletes them there,
 * then has the quick engine scan it and keeps the found records. Get does this work once and hands
 * the same object to later callers. Record and SourceFile give a test the two sides to compare:
 * the entry as the scan lists it, and the original still lying beside the image. Host passes the
 * same engine and records to preview code as callbacks.
 */
#include "preview_test_support.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <filesystem>
#include <stdexcept>

#include "engine/factories/engine_factories.h"
#include "platform/data_folder.h"
#include "recovery_campaign.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The files of the image and the commands that make them (run in the image's folder).
const char* const kMakeFiles =
    "set -e; "
    "convert -size 320x200 gradient:'#D64545'-'#2F6FD6' photo1.jpg; "
    "convert -size 240x160 xc:'#2E9E6A' -fill white -draw 'circle 120,80 120,20' photo2.png; "
    "convert -size 2x2 xc:red tiny.png; "
    "convert -size 200x150 plasma:fractal -seed 7 photo3.bmp; "
    // A JPEG's first marker, then nothing a decoder can read.
    "{ printf '\\377\\330\\377\\340'; head -c 6000 /dev/urandom; } > broken.jpg; "
    "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o report.pdf -c "
    "'/Helvetica findfont 40 scalefont setfont 72 600 moveto (Page one) show showpage "
    "72 600 moveto (Page two) show showpage 72 600 moveto (Page three) show showpage'; "
    // A page that keeps the PDF renderer busy for a second or more.
    "python3 '" CORV_PREVIEW_TEST_DIR "/make_heavy_pdf.py' heavy.pdf; "
    // The netpbm pictures (binary colour, grey and bitmap) that the preview decodes.
    "convert -size 60x40 gradient:'#D64545'-'#2F6FD6' colour.ppm; "
    "convert -size 60x40 gradient: grey.pgm; convert -size 60x40 pattern:checkerboard bits.pbm; "
    "ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -c:v mjpeg clip.avi; "
    "ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 tone.wav; "
    "printf 'HELLO\\000WORLD plain bytes' > readme; "
    "python3 -c \"import zipfile; z = zipfile.ZipFile('letter.docx', 'w'); "
    "z.writestr('[Content_Types].xml', '<Types/>'); "
    "z.writestr('word/document.xml', '<w:document xmlns:w=\\\"http://schemas.openxmlformats.org/"
    "wordprocessingml/2006/main\\\"><w:body><w:p><w:r><w:t>Dear &lt;b&gt;reader</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>Second line</w:t></w:r></w:p></w:body></w:document>'); z.close()\"; "
    // A document cut short: its zip has no central directory.
    "head -c 300 letter.docx > damaged.docx; printf '\\000\\001tail' >> damaged.docx; "
    "head -c 22020096 /dev/zero | tr '\\000' x > big.bin; "
    "truncate -s 96M fat.img; mkfs.vfat -F 32 fat.img >/dev/null; "
    "mcopy -i fat.img photo1.jpg photo2.png tiny.png photo3.bmp broken.jpg report.pdf clip.avi "
    "tone.wav readme big.bin letter.docx damaged.docx heavy.pdf colour.ppm grey.pgm bits.pbm ::/; "
    "mmd -i fat.img ::/album; mcopy -i fat.img photo2.png ::/album/inner.png; "
    // The user deleted them: the quick scan lists what was deleted.
    "mdel -i fat.img ::/photo1.jpg ::/photo2.png ::/tiny.png ::/photo3.bmp ::/broken.jpg "
    "::/report.pdf ::/clip.avi ::/tone.wav ::/readme ::/big.bin ::/letter.docx ::/damaged.docx "
    "::/heavy.pdf ::/colour.ppm ::/grey.pgm ::/bits.pbm; "
    "mdeltree -i fat.img ::/album";

}  // namespace

// Writes *why only when it returns null, so a caller reads it only then.
PreviewImage* PreviewImage::Get(std::string* why) {
  static std::unique_ptr<PreviewImage> image;
  static std::string failure;
  static ScratchDir folder;
  if (image) return image.get();
  // A failure is kept like a success: the slow script is not tried again, and each later test
  // skips with the same text.
  if (!failure.empty()) {
    *why = failure;
    return nullptr;
  }
  std::string output;
  // The parentheses put every command's error output into `output`, and the script's `set -e` ends
  // it with a nonzero status at the first command that fails.
  if (RunCommand("cd '" + folder.path() + "' && ( " + kMakeFiles + " ) 2>&1", &output) != 0) {
    failure = "the test files could not be made: " + output;
    *why = failure;
    return nullptr;
  }
  auto made = std::make_unique<PreviewImage>();
  made->folder_ = folder.path();
  // The scan keeps its files in a data folder of its own, which lives as long as the engine.
  const char* testHome = getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer getenv returned. Whether the variable was set
  // at all is still told by testHome, so an unset variable is unset again rather than left empty.
  const std::string restore = testHome ? testHome : "";
  setenv("XDG_DATA_HOME", folder.File("scan-home").c_str(), 1);
  made->engine_ = CreateEngineForImage(folder.File("fat.img"), kPreviewImageKey, kScanModeQuick);
  const bool scanned = made->engine_ && made->engine_->Scan(nullptr) == 0;
  // Put back before the result is looked at, so a failed scan does not leave later tests with the
  // changed variable.
  if (testHome) setenv("XDG_DATA_HOME", restore.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  if (!scanned) {
    failure = "the quick engine did not scan the image";
    *why = failure;
    return nullptr;
  }
  for (const WalkedRecord& walked : WalkTree(*made->engine_)) {
    made->records_.push_back(walked.record);
  }
  // Stored only after the scan and the record copy are done; no caller gets a half-filled object.
  image = std::move(made);
  return image.get();
}

// The returned reference points into records_, which does not change after Get has filled it.
const FoundFileRecord& PreviewImage::Record(const std::string& name) const {
  // A deleted entry has lost its first letter ("!hoto1.jpg").
  for (const FoundFileRecord& record : records_) {
    const std::string listed = RecordName(record);
    // Compares from the second letter on: "photo1.jpg" and "!hoto1.jpg" both give "hoto1.jpg".
    // Names in the image must therefore differ after their first letter, or the earlier record
    // wins, and `name` must not be empty, since substr(1) would throw.
    if (!listed.empty() && listed.substr(1) == name.substr(1)) return record;
  }
  std::string listed;
  for (const FoundFileRecord& record : records_) listed += " " + RecordName(record);
  throw std::runtime_error("no record " + name + " among" + listed);
}

// Does not check that the file exists; tests also use it for "fat.img" and for a name that was
// never made.
std::string PreviewImage::SourceFile(const std::string& name) const { return folder_ + "/" + name; }

// The callbacks hold `this`, so a host must not outlive the image. Each call builds a new host,
// and a test may replace callbacks in its own copy.
PreviewHost PreviewImage::Host(const std::string& programFolder) {
  PreviewHost host;
  host.environment.programFolder = programFolder;
  host.environment.findEngine = [this](uint16_t key) -> IFileRecoveryParse* {
    return key == kPreviewImageKey ? engine_.get() : nullptr;
  };
  host.fileListRecords = [this] { return records_; };
  host.folderOnScannedSource = [](const std::string&) { return false; };
  return host;
}

std::string BoxText(QTextEdit* edit) { return edit->toPlainText().toStdString(); }

// A QTextDocument has at least one block even when empty, so begin() is valid here.
Qt::Alignment FirstParagraphAlignment(QTextEdit* edit) {
  return edit->document()->begin().blockFormat().alignment();
}

bool ScanLogIsEmpty() {
  std::error_code ec;
  if (!fs::exists(GetScanLogFolder(), ec)) return true;
  // On an error is_empty gives false, so a folder that exists but cannot be listed does not pass
  // as empty.
  return fs::is_empty(GetScanLogFolder(), ec);
}
