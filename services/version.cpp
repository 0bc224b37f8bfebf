#include "services/version.h"

namespace corv {

const char* ProductVersion() { return "7.3"; }

}  // namespace corv
