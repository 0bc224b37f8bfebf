/*
 * Finds the generated test images, parses the text files beside them and makes working copies.
 * FixtureDir settles the folder and the other lookups build their paths on it; FixtureAvailable is
 * the check to make first, because the loaders and the copier throw std::runtime_error when a file
 * cannot be opened. A small built-in SHA-256 hashes memory or whole files, so that recovered
 * content can be compared with the hashes in the truth table. Copies are made region by region to
 * keep holes as holes.
 */
#include "fixture_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Empty fields are kept, so a line with n tabs gives n + 1 fields: "a", tab, tab, "b" yields "a",
// "" and "b". LoadTruth's column check relies on this.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string ReadWholeText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// FIPS 180-4 SHA-256.
class Sha256 {
 public:
  // Collects input into 64-byte blocks and compresses each as it fills, so the digest does not
  // depend on how the data was cut into calls. On return used_ is below 64.
  void Update(const uint8_t* data, size_t size) {
    total_ += size;
    while (size > 0) {
      size_t take = std::min(size, block_.size() - used_);
      std::memcpy(block_.data() + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ == block_.size()) {
        Compress(block_.data());
        used_ = 0;
      }
    }
  }

  // Call once per object: the padding goes through Update and changes the state. For "abc", the
  // 0x80 byte brings used_ to 4, 52 zeros bring it to 56, and the 8 length bytes complete the
  // block and trigger the last Compress.
  std::string HexDigest() {
    // Taken before padding, because Update adds the padding bytes to total_ as well.
    uint64_t bits = total_ * 8;
    uint8_t pad = 0x80;
    Update(&pad, 1);
    uint8_t zero = 0;
    while (used_ != 56) Update(&zero, 1);
    uint8_t length[8];
    // The bit length is stored big-endian: i = 0 shifts by 56 for the top byte, i = 7 by 0 for the
    // lowest.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(length, 8);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : state_)
      for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(word >> shift) & 0xF];
    return hex;
  }

 private:
  // n must be 1 to 31; with 0 the left shift would be by 32, which is undefined.
  static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  // Mixes exactly 64 bytes at p into state_. The words are assembled byte by byte as big-endian,
  // so neither the host's byte order nor the alignment of p matters. The additions rely on
  // uint32_t wrapping modulo 2^32.
  void Compress(const uint8_t* p) {
    static constexpr std::array<uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
             uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The result is added to the earlier state, not stored over it; this chains each block to
    // those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
  }

  std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<uint8_t, 64> block_{};
  size_t used_ = 0;
  uint64_t total_ = 0;
};

// Owns a descriptor and closes it on every way out, including the throws in CopyFixtureToTemp. A
// negative value from a failed open is accepted and never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies bytes [from, to) to the same offsets in out, up to 1 MiB at a time. Short reads and
// writes are continued where they stopped. End of file before `to` counts as an error, so a
// truncated source cannot pass as a full copy.
void CopyRange(int in, int out, off_t from, off_t to, const std::string& name) {
  std::vector<char> buf(1 << 20);
  while (from < to) {
    size_t want = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(buf.size())));
    ssize_t got = pread(in, buf.data(), want, from);
    if (got <= 0) throw std::runtime_error("cannot read " + name);
    for (ssize_t done = 0; done < got;) {
      ssize_t put = pwrite(out, buf.data() + done, static_cast<size_t>(got - done), from + done);
      if (put <= 0) throw std::runtime_error("cannot write copy of " + name);
      done += put;
    }
    from += got;
  }
}

}  // namespace

std::string FixtureDir() {
  // A variable that is set but empty counts as unset. The last fallback, "fixtures", is relative
  // to the working directory.
  if (const char* env = std::getenv("CORV_FIXTURE_DIR"); env != nullptr && *env != '\0') return env;
#ifdef CORV_FIXTURE_DIR
  return CORV_FIXTURE_DIR;
#else
  return "fixtures";
#endif
}

std::string FixturePath(const std::string& name) { return FixtureDir() + "/" + name; }

bool FixtureAvailable(const std::string& name, std::string* why) {
  std::string reason;
  if (!Exists(FixturePath(".complete"))) {
    reason = "test images not generated in " + FixtureDir() + " (run ctest -R fixtures.generate)";
  } else if (Exists(FixturePath(name + ".missing"))) {
    reason = ReadWholeText(FixturePath(name + ".missing"));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  } else if (!Exists(FixturePath(name))) {
    reason = "test image " + FixturePath(name) + " does not exist";
  }
  if (why != nullptr) *why = reason;
  return reason.empty();
}

std::vector<TruthEntry> LoadTruth(const std::string& imageName) {
  std::string path = FixturePath(imageName + ".truth.tsv");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<TruthEntry> entries;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    // The first line holds column titles and is dropped unread.
    if (header) {
      header = false;
      continue;
    }
    if (line.empty()) continue;
    std::vector<std::string> f = SplitTabs(line);
    if (f.size() != 6) throw std::runtime_error("malformed line in " + path + ": " + line);
    TruthEntry e;
    e.path = f[0];
    e.isDir = f[1] == "dir";
    // std::stoull throws on text that is not a number, so folders need a numeric size too.
    e.size = std::stoull(f[2]);
    e.sha256 = f[3] == "-" ? "" : f[3];
    e.state = f[4];
    e.notes = f[5] == "-" ? "" : f[5];
    entries.push_back(std::move(e));
  }
  return entries;
}

std::map<std::string, std::string> LoadInfo(const std::string& imageName) {
  std::string path = FixturePath(imageName + ".info");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::map<std::string, std::string> info;
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Lines without '=' are
    // ignored, and a repeated key keeps its last value.
    size_t eq = line.find('=');
    if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return info;
}

// The result points into `truth`, so the vector must outlive it and stay unchanged; do not pass a
// temporary.
const TruthEntry* FindTruth(const std::vector<TruthEntry>& truth, const std::string& path) {
  for (const TruthEntry& e : truth)
    if (e.path == path) return &e;
  return nullptr;
}

std::string Sha256Hex(const void* data, size_t size) {
  Sha256 sha;
  sha.Update(static_cast<const uint8_t*>(data), size);
  return sha.HexDigest();
}

std::map<std::pair<std::string, uint64_t>, std::string> OriginalsByNameAndSize(const std::string& imageName) {
  std::map<std::pair<std::string, uint64_t>, std::string> originals;
  std::set<std::pair<std::string, uint64_t>> ambiguous;
  for (const TruthEntry& t : LoadTruth(imageName)) {
    if (t.isDir || t.state == "overwritten") continue;
    const std::string base = t.path.substr(t.path.find_last_of('/') + 1);
    if (base.empty()) continue;
    // Both spellings are entered for live files too: "photo.jpg" also gives "!hoto.jpg". Another
    // file "shoto.jpg" of the same size would make only the "!" spelling ambiguous.
    for (const std::string& name : {base, "!" + base.substr(1)})
      if (!originals.emplace(std::make_pair(name, t.size), t.sha256).second) ambiguous.insert({name, t.size});
  }
  // Erased only after the loop; removing a key at its second meeting would let a third file enter
  // it again as if unique.
  for (const auto& key : ambiguous) originals.erase(key);
  return originals;
}

std::string Sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  Sha256 sha;
  std::vector<char> buf(1 << 16);
  // The last, short read sets the stream's fail state but gcount still gives its bytes, so they
  // are hashed before the loop condition ends it.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    sha.Update(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(in.gcount()));
  }
  return sha.HexDigest();
}

std::string CopyFixtureToTemp(const std::string& name, const std::string& dir) {
  std::string from = FixturePath(name);
  std::string to = dir + "/" + name;
  Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw std::runtime_error("cannot open " + from);
  struct stat st {};
  if (fstat(in.get(), &st) != 0) throw std::runtime_error("cannot stat " + from);
  Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) throw std::runtime_error("cannot create " + to);
  // Setting the full size first makes the whole copy one hole; only data regions are then written,
  // and a hole at the end needs no write.
  if (ftruncate(out.get(), st.st_size) != 0) throw std::runtime_error("cannot size " + to);
  // Copy only the data regions; holes read as zeros in the copy too.
  off_t pos = 0;
  // With data at 0 to 1 MiB and at 3 to 4 MiB, the first pass copies the first region and sets pos
  // to 1 MiB; the next SEEK_DATA jumps to 3 MiB.
  while (pos < st.st_size) {
    off_t data = lseek(in.get(), pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      CopyRange(in.get(), out.get(), pos, st.st_size, from);  // no SEEK_DATA here
      break;
    }
    off_t hole = lseek(in.get(), data, SEEK_HOLE);
    if (hole < 0) hole = st.st_size;
    CopyRange(in.get(), out.get(), data, hole, from);
    pos = hole;
  }
  return to;
}
