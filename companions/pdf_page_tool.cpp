// Renders pages of a PDF into PNG files:  tool <pdf> -f <first> -l <last> <output prefix>
// Page n is written to "<prefix>-<n, six digits>.png". The prefix "-" writes the one page asked
// for (first == last) to standard output instead, into whatever the caller opened there, so
// no file is opened by a name. Exit 0 when every page asked for was written, 1 on bad
// arguments, 2 when the document cannot be read, 3 when a page fails.
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr double kDpi = 96.0;
constexpr double kMaxSidePixels = 2000.0;  // a huge page is rendered smaller, not huge

bool ParsePage(const char* text, int& page) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 1000000) return false;
  page = static_cast<int>(v);
  return true;
}

constexpr char kStandardOutput[] = "-";

std::string PageFileName(const std::string& prefix, int page) {
  // The descriptor itself, opened again through /proc: never a name someone could redirect.
  if (prefix == kStandardOutput) return "/dev/stdout";
  char number[16];
  std::snprintf(number, sizeof number, "-%06d.png", page);
  return prefix + number;
}

bool RenderPage(poppler::document& doc, int page, const std::string& prefix) {
  std::unique_ptr<poppler::page> p(doc.create_page(page - 1));
  if (!p) return false;
  const poppler::rectf box = p->page_rect();  // points (1/72 inch)
  const double side = std::max(box.width(), box.height());
  double dpi = kDpi;
  if (side <= 0) return false;
  if (side / 72.0 * dpi > kMaxSidePixels) dpi = kMaxSidePixels * 72.0 / side;
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  const poppler::image image = renderer.render_page(p.get(), dpi, dpi);
  return image.is_valid() && image.save(PageFileName(prefix, page), "png", static_cast<int>(dpi));
}

// Poppler's own messages would only reach a pipe nobody shows.
void Quiet(const std::string&, void*) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 || std::string(argv[2]) != "-f" || std::string(argv[4]) != "-l") {
    std::fprintf(stderr, "usage: tool <pdf> -f <first> -l <last> <output prefix>\n");
    return 1;
  }
  int first = 0, last = 0;
  if (!ParsePage(argv[3], first) || !ParsePage(argv[5], last) || last < first) return 1;
  if (argv[6] == std::string(kStandardOutput) && first != last) return 1;
  poppler::set_debug_error_function(Quiet, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(argv[1]));
  if (!doc || doc->is_locked()) return 2;
  last = std::min(last, doc->pages());
  if (first > last) return 3;
  for (int page = first; page <= last; ++page) {
    if (!RenderPage(*doc, page, argv[6])) return 3;
  }
  return 0;
}
