// From selecting a found file to its preview shown, for a large photo, a Word document and a
// PDF found by a quick scan of a FAT image: the whole road (extraction dialog with its worker,
// converter or decoder, the preview box filled and painted) set against its own parts alone in
// the same run: the engine's extraction into ScanLog plus the converter or decoder on the
// extracted file. Also the UI thread's longest stall on the road (a 1 ms timer's longest gap),
// and on the menu's first help click while the settings server never answers (the lookup waits
// for the hosts' timeouts).
//
// Usage: bench_preview [rounds] [markdown file]   (default 15 rounds; prints a table)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QImageReader>
#include <QTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/factories/engine_factories.h"
#include "platform/data_folder.h"
#include "services/online_settings.h"
#include "ui/main/assist_menu.h"
#include "ui/preview/file_previewer.h"
#include "ui/preview/preview_services.h"
#include "ui/preview/rich_edit_paragraphs.h"
#include "stall_meter.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The files, made by real encoders, written into a FAT image and deleted there.
const char* const kMakeImage =
    "set -e; "
    "convert -size 4000x3000 plasma:fractal -seed 11 -quality 90 photo.jpg; "
    "python3 -c \"\n"
    "import zipfile\n"
    "body=''.join('<w:p><w:r><w:t>Paragraph %d of the quarterly report, with enough words to "
    "fill a line or two of the preview box.</w:t></w:r></w:p>' % i for i in range(4000))\n"
    "doc='<?xml version=\\\"1.0\\\"?><w:document xmlns:w=\\\"http://schemas.openxmlformats.org/"
    "wordprocessingml/2006/main\\\"><w:body>'+body+'</w:body></w:document>'\n"
    "z=zipfile.ZipFile('report.docx','w',zipfile.ZIP_DEFLATED)\n"
    "z.writestr('[Content_Types].xml','<?xml version=\\\"1.0\\\"?><Types xmlns=\\\"http://schemas."
    "openxmlformats.org/package/2006/content-types\\\"/>')\n"
    "z.writestr('word/document.xml',doc)\n"
    "z.close()\n\"; "
    "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o manual.pdf -c "
    "'1 1 30 { /Helvetica findfont 36 scalefont setfont 72 600 moveto (Page) show showpage } for'; "
    "truncate -s 128M fat.img; mkfs.vfat -F 32 fat.img >/dev/null; "
    "python3 '" CORV_SOURCE_DIR "/tests/ui/preview/make_heavy_pdf.py' heavy.pdf; "
    "mcopy -i fat.img photo.jpg report.docx manual.pdf heavy.pdf ::/; "
    "mdel -i fat.img ::/photo.jpg ::/report.docx ::/manual.pdf ::/heavy.pdf";

struct Row {
  std::string name;
  const char* kind;
  double whole = 0, paint = 0, extraction = 0, convert = 0, stall = 0;
};

// The converter or decoder alone on the extracted file, as the preview runs it, its result put
// into the box (a decoded picture or the converted text).
double ConvertAlone(const std::string& path, const std::string& extension,
                    const std::string& programFolder, QTextEdit* edit) {
  const auto start = Clock::now();
  if (extension == "jpg") {
    edit->clear();
    InsertPicture(edit, path);
  } else {
    std::unique_ptr<IDocumentView> view = MakePreviewDocumentView(extension, programFolder);
    std::string text;
    view->Convert(path, text);
    edit->clear();
    // The text, like a picture, is only there once it is in the box.
    if (extension != "pdf") AddTextParagraph(edit, text, 0, PARAGRAPH_ALIGN_LEFT);
    if (extension == "pdf") {
      edit->clear();
      InsertPicture(edit, GetScanLogFolder() + "/tmp.jpg");
    }
  }
  return Milliseconds(start, Clock::now());
}

// A TCP port that takes connections and never answers: the settings server at its slowest.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The help click of the assist menu until its page is handed to the opener, against a server
// that never answers, with the program's own timeouts.
std::string MenuLookupTable(QWidget& window) {
  SilentServer silent;
  OnlineHosts hosts;
  hosts.webHost = silent.Url();
  CAssistMenu menu(&window);
  menu.pageAddress = [hosts](AssistPage) { return COnlineSettings(hosts, "").HelpPageUrl(); };
  bool opened = false;
  menu.openPage = [&](const std::string&) { return opened = true; };
  std::unique_ptr<QMenu> built = menu.Build();
  StallMeter meter;
  meter.WaitForFirstTick();
  const auto start = Clock::now();
  menu.Run(built->findChild<QAction*>(QStringLiteral("item_help")));
  while (!opened) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const auto end = Clock::now();
  const double whole = Milliseconds(start, end);
  // The meter's next tick counts the gap that a click which held the thread left.
  while (Milliseconds(end, Clock::now()) < 5) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double stall = meter.LongestMs();
  // The same wait with nothing to do: what the machine's own load adds to the meter.
  StallMeter idle;
  idle.WaitForFirstTick();
  const auto idleStart = Clock::now();
  while (Milliseconds(idleStart, Clock::now()) < whole) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  char line[512];
  snprintf(line, sizeof line,
           "| help click, settings server silent (timeouts %ld s / %ld s) | %.0f | %.1f |\n"
           "| nothing, the event loop idle as long | %.0f | %.1f |\n",
           hosts.connectTimeoutSeconds, hosts.totalTimeoutSeconds, whole, stall, whole, idle.LongestMs());
  return std::string("| menu | click to page opened ms | longest UI-thread stall ms |\n|---|---:|---:|\n") + line;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  const std::string markdown = argc > 2 ? argv[2] : "";
  QApplication app(argc, argv);

  char folderTemplate[] = "/tmp/bench-preview-XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  setenv("XDG_DATA_HOME", (folder + "/home").c_str(), 1);
  if (system(("cd '" + folder + "' && ( " + kMakeImage + " ) >/dev/null 2>&1").c_str()) != 0) {
    fprintf(stderr, "the test files could not be made\n");
    return 1;
  }
  auto engine = CreateEngineForImage(folder + "/fat.img", 1001, kScanModeQuick);
  RecordList records;
  if (!engine || engine->Scan(nullptr) != 0 || engine->GetFolderItems(nullptr, 0, &records) != 0) {
    fprintf(stderr, "the scan failed\n");
    return 1;
  }
  const std::string programFolder = CORV_PROGRAM_DIR "/";
  PreviewHost host;
  host.environment.programFolder = programFolder;
  host.environment.findEngine = [&engine](uint16_t) { return engine.get(); };

  QWidget window;
  window.resize(1000, 650);
  auto* edit = new QTextEdit(&window);
  edit->setGeometry(560, 100, 420, 500);
  window.show();
  CFilePreviewer previewer(&window, edit, host);

  std::vector<Row> rows;
  for (const FoundFileRecord& record : records) {
    const std::string name = RecordName(record);
    const std::string extension = name.substr(name.rfind('.') + 1);
    const char* kind = extension == "jpg"    ? "photo 4000 x 3000"
                       : name.ends_with("eavy.pdf") ? "PDF, 1 page of 20000 shapes"
                       : extension == "pdf"  ? "PDF, 30 pages"
                                             : "Word, 4000 paragraphs";
    Row row{name, kind};
    std::vector<double> whole, paint, extraction, convert, stall;
    for (int i = 0; i < rounds; ++i) {
      // The whole road, until the box has been painted (the last round's paints done first).
      QCoreApplication::processEvents();
      std::optional<StallMeter> meter(std::in_place);
      meter->WaitForFirstTick();
      auto start = Clock::now();
      previewer.PreviewSelectedFile(&record);
      const auto painting = Clock::now();
      // What the preview left queued (the dialog's close and refresh calls) runs as the event
      // loop would run it.
      QCoreApplication::processEvents();
      whole.push_back(Milliseconds(start, Clock::now()));
      paint.push_back(Milliseconds(painting, Clock::now()));
      stall.push_back(meter->LongestMs());
      meter.reset();

      // Its parts alone.
      PreviewData data;
      start = Clock::now();
      engine->Preview(&record, &data.tempPath, data.rawBuffer.get(), &data.rawLength, nullptr, nullptr);
      extraction.push_back(Milliseconds(start, Clock::now()));
      convert.push_back(ConvertAlone(data.tempPath, extension, programFolder, edit));
      edit->clear();
    }
    row.whole = Median(whole);
    row.paint = Median(paint);
    row.extraction = Median(extraction);
    row.convert = Median(convert);
    row.stall = Median(stall);
    rows.push_back(row);
  }

  std::string table = "| file | kind | extraction ms | converter/decoder into the box ms | parts ms | select to shown ms | of which the event loop's turn (paint) ms | ratio | longest UI-thread stall ms |\n"
                      "|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
  char line[512];
  for (const Row& r : rows) {
    const double parts = r.extraction + r.convert;
    snprintf(line, sizeof line, "| %s | %s | %.1f | %.1f | %.1f | %.1f | %.1f | **%.2f** (target <= 1.5) | %.1f |\n",
             r.name.c_str(), r.kind, r.extraction, r.convert, parts, r.whole, r.paint, r.whole / parts, r.stall);
    table += line;
  }
  table += "\n" + MenuLookupTable(window);
  printf("%s", table.c_str());
  if (!markdown.empty()) {
    if (FILE* out = fopen(markdown.c_str(), "w")) {
      fprintf(out, "%s", table.c_str());
      fclose(out);
    }
  }
  fs::remove_all(folder);
  return 0;
}
