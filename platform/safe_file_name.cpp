/*
 * Turns untrusted names into file names and builds and splits paths with '/'. MakeSafeFileName
 * walks the bytes once, copying whole valid characters and putting '_' for the rest, then handles
 * the special names and the length limit. MakePortableFileName narrows that result to a small
 * ASCII set. The functions share no state, and both length-limited paths treat the last dot as the
 * start of the extension. The path helpers work on text alone and look at no disk.
 */
#include "platform/safe_file_name.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "platform/text_encoding.h"
#include "platform/win_error.h"

namespace {

constexpr UChar32 kFirstTag = 0xE0000;
constexpr UChar32 kLastTag = 0xE007F;

// Length of the UTF-8 sequence at text[i], or 0 when the bytes there are no valid sequence.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length: 0xE2 >> 4 is 0xE, so 3 bytes. A continuation byte (0x80 to
  // 0xBF) matches no case and gives 0.
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  // The lead byte alone does not prove validity: C0 80 has the shape of two bytes but is an
  // overlong form, which only the full decode refuses.
  if (!IsValidUtf8(text.substr(i, n))) return 0;
  return n;
}

// The position of the extension's '.', or npos (a leading dot starts no extension).
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// Cuts base + extension to at most maxBytes, shortening the base first.
std::string FitName(std::string_view base, std::string_view extension, size_t maxBytes) {
  // The extension may take at most half, so a name that is nearly all extension still keeps some
  // base: of 255 bytes, 127 at most go to the extension and at least 128 stay for the base.
  if (extension.size() > maxBytes / 2) extension = TruncateUtf8(extension, maxBytes / 2);
  base = TruncateUtf8(base, maxBytes - extension.size());
  std::string out(base);
  out += extension;
  return out;
}

bool IsHiddenCharacter(UChar32 c) {
  // The tag block's unassigned points are as invisible as its tags.
  if (c >= kFirstTag && c <= kLastTag) return true;
  const int8_t type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
         type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

size_t HiddenCharacterLength(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + i);
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size() - i, U8_MAX_LENGTH));
  int32_t next = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, next, length, c);
  // U8_NEXT sets c negative for malformed bytes; these give 0 here and are left for the caller to
  // deal with.
  return c >= 0 && IsHiddenCharacter(c) ? static_cast<size_t>(next) : 0;
}

std::string MakeSafeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\') {
      out += '_';
      ++i;
      continue;
    }
    // The whole character is skipped for one '_': U+202E takes three bytes (E2 80 AE) and leaves a
    // single '_'. NUL is a control too, so none survives to end the name early.
    if (const size_t hidden = HiddenCharacterLength(name, i)) {
      out += '_';
      i += hidden;
      continue;
    }
    const size_t n = Utf8SequenceLength(name, i);
    // Only one byte is given up, so a valid character right after a broken sequence is still kept.
    if (n == 0) {
      out += '_';
      ++i;
      continue;
    }
    out.append(name.substr(i, n));
    i += n;
  }
  if (out.empty() || out == ".") return "_";
  if (out == "..") return "__";
  if (out.size() > kMaxFileNameBytes) {
    const size_t dot = ExtensionDot(out);
    const std::string_view view(out);
    if (dot == std::string_view::npos) return std::string(TruncateUtf8(view, kMaxFileNameBytes));
    // For 296 letters plus ".txt", the extension keeps its 4 bytes and the base is cut to 251.
    return FitName(view.substr(0, dot), view.substr(dot), kMaxFileNameBytes);
  }
  return out;
}

std::string MakePortableFileName(std::string_view name) {
  std::string out;
  const std::string safe = MakeSafeFileName(name);
  for (size_t i = 0; i < safe.size();) {
    const auto c = static_cast<unsigned char>(safe[i]);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view(" -_.()+,=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
      ++i;
    } else {
      out += '_';
      const size_t n = Utf8SequenceLength(safe, i);
      i += n == 0 ? 1 : n;
    }
  }
  return MakeSafeFileName(out);
}

std::string NumberedFileName(std::string_view name, uint32_t n) {
  const std::string suffix = "(" + std::to_string(n) + ")";
  const size_t dot = ExtensionDot(name);
  const std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  const std::string_view ext = TruncateUtf8(extension, kMaxFileNameBytes / 2);
  // Cannot wrap below zero: the suffix is at most 12 bytes (ten digits and two brackets) and ext
  // at most 127, which leaves at least 116 for the base.
  const size_t room = kMaxFileNameBytes - suffix.size() - ext.size();
  return std::string(TruncateUtf8(base, room)) + suffix + std::string(ext);
}


std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string out = folder;
  // An empty folder adds no '/', so the name stays relative instead of moving to the root.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// A trailing slash counts as a separator: "a/b/" gives "a/b", not "a".
std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
