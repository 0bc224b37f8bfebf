/*
 * Chooses and fills the message for a folder that was refused: the error code picks the text, the
 * language table supplies it, and an English sentence stands in when the table has none.
 */
#include "ui/base/folder_refusal_text.h"

#include "platform/win_error.h"
#include "services/text_format.h"
#include "ui/base/language_texts.h"

std::string FolderWithoutUserText(const std::string& folder) {
  std::string text = GetLanguageText("Messages", "FolderWithoutUser");
  if (text.empty())
    text = "Nothing can be saved in this folder: %s It belongs to root, but another user can change it "
           "or a folder on the way to it. Please choose another folder.";
  // The folder is not put in with a plain format call: TextWithLineOfItsOwn fills the %s.
  return TextWithLineOfItsOwn(text, folder, {});
}

std::string FolderOfTwoUsersText(const std::string& folder) {
  std::string text = GetLanguageText("Messages", "FolderOfTwoUsers");
  if (text.empty())
    text = "Nothing can be saved in this folder: %s Two users other than root can change it or a folder "
           "on the way to it. Please choose another folder.";
  return TextWithLineOfItsOwn(text, folder, {});
}

// An empty result tells the caller that it has to word the error itself.
std::string FolderIdentityRefusedText(const std::string& folder, int32_t refusal) {
  if (refusal == winerr::kNoSuchUser) return FolderWithoutUserText(folder);
  if (refusal == winerr::kInvalidOwner) return FolderOfTwoUsersText(folder);
  return {};
}

