#pragma once
// A positioned read that goes on after short reads and interruptions until `length` bytes
// arrived or the file ended; *got tells how many did. 0, or the error of a failed read.
#include <cstddef>
#include <cstdint>

int32_t PreadFully(int fd, uint64_t offset, void* buffer, size_t length, size_t* got);
