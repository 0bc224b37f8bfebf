// The registered formats, in the order of format_list.h.
#include "engine/carving/formats/format_support.h"

#define CARVE_FORMAT(format) extern const CarveFormat format;
#include "engine/carving/formats/format_list.h"
#undef CARVE_FORMAT

namespace {

constexpr const CarveFormat* kFormats[] = {
#define CARVE_FORMAT(format) &format,
#include "engine/carving/formats/format_list.h"
#undef CARVE_FORMAT
};

}  // namespace

std::span<const CarveFormat* const> RegisteredCarveFormats() { return kFormats; }
