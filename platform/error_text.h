#pragma once
// The system's message text of a result code (win_error.h), in English, as the recover
// dialog lists it for a file that failed.
#include <cstdint>
#include <string>

std::string SystemErrorText(int32_t code);
