// The registered formats, in the order of format_list.h.
#include "engine/carving/formats/format_support.h"

#define CARVE_FORMAT(format, match, length) extern const CarveFormat format;
#define CARVE_FORMAT_UNCARVED(format, match) extern const CarveFormat format;
#include "engine/carving/formats/format_list.h"
#undef CARVE_FORMAT
#undef CARVE_FORMAT_UNCARVED

namespace {

constexpr const CarveFormat* kFormats[] = {
#define CARVE_FORMAT(format, match, length) &format,
#define CARVE_FORMAT_UNCARVED(format, match) &format,
#include "engine/carving/formats/format_list.h"
#undef CARVE_FORMAT
#undef CARVE_FORMAT_UNCARVED
};

}  // namespace

std::span<const CarveFormat* const> RegisteredCarveFormats() { return kFormats; }
