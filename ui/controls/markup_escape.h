#pragma once
// The one escape of texts from a disk, the user or the system before they are placed in the
// list controls' markup: the characters that start markup become character references, so
// the text shows as it is. Plain C++, for the windows' data code as well as the controls.
#include <string>
#include <string_view>

std::string EscapeMarkupText(std::string_view text);
