#pragma once
// The boxes that say why nothing can be saved in a folder as root: nobody to work there as, or
// two users who could change the way to it. The folder stands on a line of its own.
#include <cstdint>
#include <string>

std::string FolderWithoutUserText(const std::string& folder);
std::string FolderOfTwoUsersText(const std::string& folder);
// The text for `refusal` (kNoSuchUser, kInvalidOwner); "" for any other error.
std::string FolderIdentityRefusedText(const std::string& folder, int32_t refusal);
