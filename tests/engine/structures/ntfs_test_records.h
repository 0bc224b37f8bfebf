#pragma once
// Builds small NTFS FILE records byte by byte for tests that need a shape real tools do not
// make (torn, truncated, malformed). Real images stay the main source of NTFS data.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/structures/byte_order.h"

class TestFileRecord {
 public:
  TestFileRecord(uint32_t recordBytes, uint32_t number, uint16_t flags, uint16_t sequence = 1)
      : bytes_(recordBytes, 0) {
    std::memcpy(bytes_.data(), "FILE", 4);
    WriteLe16(&bytes_[4], 0x30);
    WriteLe16(&bytes_[6], static_cast<uint16_t>(recordBytes / 512 + 1));
    WriteLe16(&bytes_[0x10], sequence);
    WriteLe16(&bytes_[0x12], 1);
    WriteLe16(&bytes_[0x16], flags);
    WriteLe32(&bytes_[0x1C], recordBytes);
    WriteLe32(&bytes_[0x2C], number);
    end_ = (0x32 + 2 * (recordBytes / 512) + 7) & ~7u;
    WriteLe16(&bytes_[0x14], static_cast<uint16_t>(end_));
  }

  void SetBaseRecord(uint64_t base) { WriteLe64(&bytes_[0x20], base); }

  // A resident attribute holding `value`; returns its offset.
  size_t AddResident(uint32_t type, const std::vector<uint8_t>& value, uint8_t nameLength = 0) {
    const size_t nameBytes = 2u * nameLength;
    const size_t valueOffset = (0x18 + nameBytes + 7) & ~size_t{7};
    const size_t length = (valueOffset + value.size() + 7) & ~size_t{7};
    const size_t at = Reserve(length);
    WriteLe32(&bytes_[at], type);
    WriteLe32(&bytes_[at + 4], static_cast<uint32_t>(length));
    bytes_[at + 9] = nameLength;
    WriteLe16(&bytes_[at + 0x0A], 0x18);
    for (size_t i = 0; i < nameBytes; i += 2) bytes_[at + 0x18 + i] = 'S';
    WriteLe32(&bytes_[at + 0x10], static_cast<uint32_t>(value.size()));
    WriteLe16(&bytes_[at + 0x14], static_cast<uint16_t>(valueOffset));
    std::memcpy(&bytes_[at + valueOffset], value.data(), value.size());
    return at;
  }

  // A non-resident attribute with these mapping-pair bytes; returns its offset.
  size_t AddNonResident(uint32_t type, const std::vector<uint8_t>& pairs, uint64_t realSize,
                        uint64_t allocatedSize, uint8_t nameLength = 0, uint64_t firstVcn = 0) {
    const size_t runsOffset = (0x40 + 2u * nameLength + 7) & ~size_t{7};
    const size_t length = (runsOffset + pairs.size() + 1 + 7) & ~size_t{7};
    const size_t at = Reserve(length);
    WriteLe32(&bytes_[at], type);
    WriteLe32(&bytes_[at + 4], static_cast<uint32_t>(length));
    bytes_[at + 8] = 1;
    bytes_[at + 9] = nameLength;
    WriteLe16(&bytes_[at + 0x0A], 0x40);
    WriteLe64(&bytes_[at + 0x10], firstVcn);
    WriteLe16(&bytes_[at + 0x20], static_cast<uint16_t>(runsOffset));
    WriteLe64(&bytes_[at + 0x28], allocatedSize);
    WriteLe64(&bytes_[at + 0x30], realSize);
    WriteLe64(&bytes_[at + 0x38], realSize);
    std::memcpy(&bytes_[at + runsOffset], pairs.data(), pairs.size());
    return at;
  }

  size_t AddFileName(uint32_t parent, const std::u16string& name, uint8_t nameSpace,
                     uint64_t size = 0, uint64_t created = 0, uint16_t parentSequence = 1) {
    std::vector<uint8_t> v(0x42 + 2 * name.size(), 0);
    WriteLe64(&v[0], parent | (static_cast<uint64_t>(parentSequence) << 48));
    WriteLe64(&v[0x08], created);
    WriteLe64(&v[0x10], created + 1);
    WriteLe64(&v[0x20], created + 2);
    WriteLe64(&v[0x30], size);
    v[0x40] = static_cast<uint8_t>(name.size());
    v[0x41] = nameSpace;
    for (size_t i = 0; i < name.size(); ++i) WriteLe16(&v[0x42 + 2 * i], name[i]);
    return AddResident(0x30, v);
  }

  // Writes the end marker and the bytes in use, then protects every stride the way NTFS
  // writes a record: the stride ends go into the array and carry the sequence number.
  std::vector<uint8_t> Finish(uint16_t usn = 0x0007) {
    WriteLe32(&bytes_[end_], 0xFFFFFFFF);
    WriteLe32(&bytes_[0x18], static_cast<uint32_t>(end_ + 8));
    std::vector<uint8_t> out = bytes_;
    WriteLe16(&out[0x30], usn);
    for (size_t i = 1; i <= out.size() / 512; ++i) {
      std::memcpy(&out[0x30 + 2 * i], &out[i * 512 - 2], 2);
      WriteLe16(&out[i * 512 - 2], usn);
    }
    return out;
  }

  std::vector<uint8_t>& raw() { return bytes_; }

 private:
  size_t Reserve(size_t length) {
    const size_t at = end_;
    if (at + length + 8 > bytes_.size()) throw std::length_error("test record too small");
    end_ += length;
    return at;
  }

  std::vector<uint8_t> bytes_;
  size_t end_;
};
