#include "services/version.h"

// Keeps the window library non-empty until its windows exist.

const char* UiProductVersion() { return ProductVersion(); }

