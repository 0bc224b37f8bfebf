// Renders pages of a PDF into PNG files:  tool <pdf> -f <first> -l <last> <output prefix>
// Page n is written to "<prefix>-<n, six digits>.png". The prefix "-" writes the one page asked
// for (first == last) to descriptor 1 instead, as the caller opened it (never reopened, so
// never truncated), and no file is opened by a name. Exit 0 when every page asked for was
// written, 1 on bad arguments (or "-" with descriptor 1 not open: the document opened next
// would take that number), 2 when the document cannot be read, 3 when a page fails.
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <png.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
constexpr int kOutputDescriptor = 1;
constexpr double kInchesPerMeter = 1 / 0.0254;

std::string PageFileName(const std::string& prefix, int page) {
  char number[16];
  std::snprintf(number, sizeof number, "-%06d.png", page);
  return prefix + number;
}

bool OutputDescriptorIsOpen() { return ::fcntl(kOutputDescriptor, F_GETFD) != -1; }

void WriteToDescriptor(png_structp png, png_bytep data, size_t length) {
  const int fd = *static_cast<const int*>(png_get_io_ptr(png));
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) png_error(png, "write failed");
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void NoFlush(png_structp) {}

// The image as an RGBA PNG written through `fd` where it stands. Poppler's ARGB32 pixels are
// native 32-bit words.
bool WritePng(const poppler::image& image, int fd, int dpi) {
  const int width = image.width();
  const int height = image.height();
  const char* data = image.const_data();
  std::vector<png_byte> row(static_cast<size_t>(width) * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &fd, WriteToDescriptor, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const auto perMeter = static_cast<png_uint_32>(dpi * kInchesPerMeter + 0.5);
  png_set_pHYs(png, info, perMeter, perMeter, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const char* line = data + static_cast<size_t>(y) * static_cast<size_t>(image.bytes_per_row());
    for (int x = 0; x < width; ++x) {
      uint32_t argb = 0;
      std::memcpy(&argb, line + static_cast<size_t>(x) * 4, sizeof argb);
      png_byte* out = &row[static_cast<size_t>(x) * 4];
      out[0] = static_cast<png_byte>(argb >> 16);
      out[1] = static_cast<png_byte>(argb >> 8);
      out[2] = static_cast<png_byte>(argb);
      out[3] = static_cast<png_byte>(argb >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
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
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  const poppler::image image = renderer.render_page(p.get(), dpi, dpi);
  if (!image.is_valid()) return false;
  if (prefix == kStandardOutput) return WritePng(image, kOutputDescriptor, static_cast<int>(dpi));
  return image.save(PageFileName(prefix, page), "png", static_cast<int>(dpi));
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
  if (argv[6] == std::string(kStandardOutput) && (first != last || !OutputDescriptorIsOpen())) return 1;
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
