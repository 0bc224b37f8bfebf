/*
 * Copies the text byte by byte, replacing five ASCII characters; multi-byte UTF-8 sequences pass
 * through intact because their bytes are never ASCII.
 */
#include "ui/controls/markup_escape.h"

std::string EscapeMarkupText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '{': out += "&#123;"; break;
      case '}': out += "&#125;"; break;
      default: out += c;
    }
  }
  return out;
}
