/*
 * Parses INI text into sections for lookup, and changes single entries on disk. Loading runs from
 * a size-limited read through decoding to UTF-8 and line splitting into the section list, with an
 * index from folded names to positions that lookups go through. Writing does not use the parsed
 * object: it reads the file again, edits its lines so that comments survive, encodes them as the
 * file was and replaces it by a rename.
 */
#include "platform/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/positioned_read.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Folds ASCII only, whatever the locale: the bytes of longer UTF-8 characters pass unchanged, so
// accented letters match only in the same case.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Must fold exactly as EqualsNoCase compares: FindSection looks sections up by this form,
// WriteProfileString by that comparison, and both must reach the same one.
std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<std::string_view> SectionHeader(std::string_view trimmedLine) {
  if (trimmedLine.empty() || trimmedLine.front() != '[') return std::nullopt;
  // The first "]" ends the name and what follows is ignored: "[ a ] x" gives "a". Without a "]"
  // the line counts as an ordinary entry.
  const size_t close = trimmedLine.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(trimmedLine.substr(1, close - 1));
}

bool IsComment(std::string_view trimmedLine) {
  return trimmedLine.empty() || trimmedLine.front() == ';';
}

// The lines are views into `text`, which must outlive them. A final line break adds no empty line:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  // Non-blocking: a FIFO in the place of a settings or language file must not hang the start;
  // the check below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<uint64_t>(info.st_size) <= ProfileFile::kMaxFileBytes;
  if (ok) {
    bytes->resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    ok = PreadFully(fd, 0, bytes->data(), bytes->size(), &got) == winerr::kSuccess;
    // The file may have shrunk since fstat; without the cut, zero bytes would trail the text.
    bytes->resize(got);
  }
  ::close(fd);
  return ok;
}

int32_t WriteFileReplacing(const std::string& path, std::string_view bytes) {
  // Made in the target's own folder, so the rename stays within one file system and readers see
  // either the old file or the whole new one.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return LastWinError();
  // mkstemp creates the file for its owner only, so the permissions of the file being replaced are
  // carried over, or 0644 set for a new one.
  struct stat old {};
  ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 0777) : 0644);
  size_t done = 0;
  int32_t result = winerr::kSuccess;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = LastWinError();
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, so that a crash cannot leave the name on a file whose data never
  // reached the disk.
  if (result == winerr::kSuccess && ::fsync(fd) != 0) result = LastWinError();
  ::close(fd);
  if (result == winerr::kSuccess && ::rename(temp.c_str(), path.c_str()) != 0) result = LastWinError();
  if (result != winerr::kSuccess) ::unlink(temp.c_str());
  return result;
}

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string DecodeProfileText(std::string_view fileBytes) {
  if (fileBytes.substr(0, 2) == kUtf16LeMark) {
    fileBytes.remove_prefix(2);
    // The length is passed in 16-bit units; an odd last byte is dropped.
    return Utf16LeBytesToUtf8(reinterpret_cast<const uint8_t*>(fileBytes.data()), fileBytes.size() / 2);
  }
  if (fileBytes.substr(0, 3) == kUtf8Mark) fileBytes.remove_prefix(3);
  return std::string(fileBytes);
}

std::pair<std::string, std::string> SplitProfileLine(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {std::string(line), std::string(line)};
  return {std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))};
}

bool ProfileFile::Load(const std::string& path) {
  sections_.clear();
  firstByName_.clear();
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return false;
  Parse(bytes);
  return true;
}

void ProfileFile::Parse(std::string_view fileBytes) {
  sections_.clear();
  firstByName_.clear();
  const std::string text = DecodeProfileText(fileBytes);
  for (std::string_view raw : SplitLines(text)) {
    const std::string_view line = Trim(raw);
    if (const auto header = SectionHeader(line)) {
      // Runs before the push_back, while sections_.size() is still the index the new section will
      // get. try_emplace keeps an earlier entry, so the first of several equal names wins.
      firstByName_.try_emplace(FoldCase(*header), sections_.size());
      // Lines before the first header belong to no section and are dropped.
      sections_.push_back({std::string(*header), {}});
    } else if (!IsComment(line) && !sections_.empty()) {
      // Blanks at the end of a text are kept: a text may lead into a value shown after it.
      sections_.back().lines.emplace_back(raw.substr(raw.find_first_not_of(" \t")));
    }
  }
}

const ProfileSection* ProfileFile::FindSection(std::string_view name) const {
  const auto found = firstByName_.find(FoldCase(name));
  return found == firstByName_.end() ? nullptr : &sections_[found->second];
}

std::optional<std::string> ProfileFile::GetValue(std::string_view section, std::string_view key) const {
  const ProfileSection* found = FindSection(section);
  if (!found) return std::nullopt;
  for (const std::string& line : found->lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (!EqualsNoCase(Trim(std::string_view(line).substr(0, equals)), key)) continue;
    std::string_view value = Trim(std::string_view(line).substr(equals + 1));
    // Needs two characters, so a lone quote stays a value; quotes that differ at the two ends stay
    // too.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

int32_t WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view value) {
  // Refuses text that would read back differently: a line break would start another line, a "]"
  // would end the section name early, and a "=" would cut the key short.
  if (section.empty() || Trim(key).empty() || HoldsLineBreak(section) || HoldsLineBreak(key) ||
      HoldsLineBreak(value) || section.find(']') != std::string_view::npos ||
      key.find('=') != std::string_view::npos) {
    return winerr::kInvalidParameter;
  }
  std::string bytes;
  ReadWholeFile(path, &bytes);  // a missing file is written new
  const bool utf16 = std::string_view(bytes).substr(0, 2) == kUtf16LeMark;
  const bool utf8Mark = std::string_view(bytes).substr(0, 3) == kUtf8Mark;
  const std::string text = DecodeProfileText(bytes);
  const std::string newline = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines;
  for (std::string_view line : SplitLines(text)) lines.emplace_back(line);

  const std::string entry = std::string(Trim(key)) + "=" + std::string(value);
  bool inSection = false;
  bool sectionSeen = false;
  size_t insertAt = lines.size();
  // lines.size() means "key not found"; any smaller index ends the loop.
  size_t replaceAt = lines.size();
  for (size_t i = 0; i < lines.size() && replaceAt == lines.size(); ++i) {
    const std::string_view line = Trim(lines[i]);
    if (const auto header = SectionHeader(line)) {
      if (inSection) break;  // only the first section of that name is changed
      inSection = EqualsNoCase(*header, section);
      if (inSection) {
        sectionSeen = true;
        insertAt = i + 1;
      }
      continue;
    }
    if (!inSection || IsComment(line)) continue;
    // Moves only past entries, so blank lines and comments that close a section stay below an
    // added one: with "[a]", "x=1", "", "[b]" a new key of "a" goes in at index 2, before the
    // blank line.
    insertAt = i + 1;
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, equals)), Trim(key))) {
      replaceAt = i;
    }
  }
  if (replaceAt < lines.size()) {
    lines[replaceAt] = entry;
  } else if (sectionSeen) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
  } else {
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(entry);
  }

  std::string out;
  // Every line gets the one line break chosen above, the last line included.
  for (const std::string& line : lines) out += line + newline;
  if (utf16) {
    const std::u16string units = Utf8ToUtf16(out);
    std::string encoded(kUtf16LeMark);
    for (char16_t unit : units) {
      // Low byte first, as the mark announces: U+20AC becomes AC 20.
      encoded += static_cast<char>(unit & 0xFF);
      encoded += static_cast<char>(unit >> 8);
    }
    return WriteFileReplacing(path, encoded);
  }
  // Decoding removed the mark, so it is put back for a file that had one.
  return WriteFileReplacing(path, utf8Mark ? std::string(kUtf8Mark) + out : out);
}
