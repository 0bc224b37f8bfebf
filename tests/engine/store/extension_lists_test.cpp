#include <gtest/gtest.h>

#include <string>

#include "engine/store/extension_lists.h"

namespace {

TEST(ExtensionLists, LookupRuleAndRecoveryFolders) {
  struct Case {
    const char* name;
    const char* folder;
  } cases[] = {
      {"photo.JPG", "photo"}, {"photo.jpg", "photo"}, {"song.rm", "audio"},
      {"clip.mkv", "video"},  {"paper.docx", "document"}, {"pack.zip", "archive"},
      {"README", "others"},   {"trailing.", "others"},    {"x.qqq", "others"},
      {"a.b.TIFF", "photo"},  {"frag.jp", "photo"},  // a fragment of "jpg" matches
  };
  for (const auto& c : cases) EXPECT_STREQ(RecoverySubfolderFor(c.name), c.folder) << c.name;
}

TEST(ExtensionLists, ListsOverlapWhereUsersDecideByOrder) {
  EXPECT_TRUE(NameInList(AUDIO_MASK, "a.rm"));
  EXPECT_TRUE(NameInList(VIDEO_MASK, "a.rm"));
  EXPECT_TRUE(NameInList(PREVIEW_DOCUMENT_MASK, "a.docx"));
  EXPECT_TRUE(NameInList(PREVIEW_DOCUMENT_MASK, "a.zip"));
  EXPECT_FALSE(NameInList(DOCUMENT_MASK, "a.zip"));
  // No extension, or one that is empty, belongs to no list at all.
  for (const char* list : {PICTURE_MASK, AUDIO_MASK, VIDEO_MASK, DOCUMENT_MASK, ARCHIVE_MASK,
                           PREVIEW_DOCUMENT_MASK}) {
    EXPECT_FALSE(NameInList(list, "noext"));
    EXPECT_FALSE(NameInList(list, "name."));
  }
  EXPECT_EQ(LowerExtension("Archiv.TaR"), "tar");
  EXPECT_EQ(LowerExtension("name."), "");
}

TEST(ExtensionLists, TypeMaskJoinsTheFiveListsInOrder) {
  const std::string& mask = TypeMaskText();
  EXPECT_EQ(mask.rfind("*.bmp|", 0), 0u);
  EXPECT_NE(mask.find("*.thm|*.mp3"), std::string::npos);
  EXPECT_NE(mask.find("*.snd|*.doc"), std::string::npos);
  EXPECT_NE(mask.find("*.accdb|*.rmvb"), std::string::npos);
  EXPECT_NE(mask.find("*.m2t|*.zip"), std::string::npos);
  EXPECT_TRUE(mask.ends_with(std::string("|") + ARCHIVE_MASK));
}

}  // namespace
