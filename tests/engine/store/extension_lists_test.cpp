/*
 * Checks how a file name's extension, in any letter case, picks a recovery folder, where the type
 * lists overlap, and how five of them join into one mask text.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/store/extension_lists.h"

namespace {

TEST(ExtensionLists, LookupRuleAndRecoveryFolders) {
  // The song.rm row pins a tie: rm is in both the audio and the video list, and audio must win.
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
  // Only the preview list takes zip; the document list must not, in keeping with pack.zip going to
  // "archive" above.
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
  // In this order: pictures, audio, documents, video, archives.
  EXPECT_EQ(TypeMaskText(), std::string(PICTURE_MASK) + "|" + AUDIO_MASK + "|" + DOCUMENT_MASK +
                                "|" + VIDEO_MASK + "|" + ARCHIVE_MASK);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(TypeMaskText().rfind("*.bmp|", 0), 0u);
}

}  // namespace
