#include "services/version.h"

// Keeps the window library non-empty until its windows exist.
namespace corv {
const char* UiProductVersion() { return ProductVersion(); }
}  // namespace corv
