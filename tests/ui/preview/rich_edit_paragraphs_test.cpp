/*
 * Tests the functions that add picture and text paragraphs to a text box, using a bare QTextEdit
 * instead of the preview window. They append to what the box already holds, so each test, and each
 * case of the table, starts with a new Box. Pictures are read from the files the image was made
 * from, not from scanned records.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <filesystem>

#include "preview_test_support.h"
#include "ui_test_support.h"
#include "test_support.h"
#include "ui/preview/rich_edit_paragraphs.h"

namespace {

struct Box {
  Box() {
    edit.resize(400, 300);
    edit.setReadOnly(true);
  }
  QTextEdit edit;
};

}  // namespace

TEST(RichEditParagraphs, APictureIsDecodedAtInsertionAndStaysWhenItsFileIsDeleted) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScratchDir dir;
  const std::string copy = dir.File("photo.jpg");
  // A copy, because the test deletes the file and other tests still need the original.
  std::filesystem::copy_file(image->SourceFile("photo1.jpg"), copy);
  Box box;
  ASSERT_TRUE(AddPictureParagraph(copy, &box.edit, QStringLiteral("no picture")));
  std::filesystem::remove(copy);

  PictureExtent extent;
  ASSERT_TRUE(FindImageOleObject(&box.edit, &extent));
  EXPECT_EQ(extent.right - extent.left, 320);
  EXPECT_EQ(extent.bottom - extent.top, 200);
  EXPECT_EQ(BoxPictures(&box.edit), 1);
  // The mask drops vertical flags that the alignment may also carry.
  EXPECT_EQ(FirstParagraphAlignment(&box.edit) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(BoxText(&box.edit).find("no picture"), std::string::npos);
  // Painted from the decoded picture: the gradient's red end shows at the left of the box.
  box.edit.show();
  const QImage shown = box.edit.viewport()->grab().toImage();
  int reddish = 0;
  for (int x = 0; x < shown.width(); ++x) {
    // ImageMagick's gradient runs from top to bottom, so row 60 of 200 lies about 0.3 of the way:
    // red is near 214 - 0.3 * 167 = 164 and green near 82, which passes both limits. A white
    // background has enough red but fails on green. A row much further down would no longer be red
    // enough.
    const QColor c = shown.pixelColor(x, 60);
    if (c.red() > 150 && c.green() < 120) ++reddish;
  }
  EXPECT_GT(reddish, 10);
}

TEST(RichEditParagraphs, WhatCannotBeShownGivesTheFailureTextOrNothing) {
  REQUIRE_PREVIEW_IMAGE(image);
  struct Case {
    const char* what;
    std::string path;
    bool inserted;       // AddPictureParagraph's answer
    bool failureShown;   // the failure text instead of a picture
  };
  // A true answer means that a paragraph was added, even if it only holds the failure text; false
  // means that the box was left untouched. A picture of 2 x 2 pixels decodes and still gets the
  // text.
  const Case cases[] = {
      {"a picture of 2 x 2 pixels", image->SourceFile("tiny.png"), true, true},
      {"a file that does not decode", image->SourceFile("broken.jpg"), true, true},
      {"an address, never fetched", "HTTP://127.0.0.1/picture.png", true, true},
      {"a missing file", image->SourceFile("missing.jpg"), false, false},
      {"an empty path", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Box box;
    EXPECT_EQ(AddPictureParagraph(c.path, &box.edit, QStringLiteral("Cannot show it")), c.inserted);
    EXPECT_EQ(BoxPictures(&box.edit), 0);
    EXPECT_EQ(BoxText(&box.edit) == "Cannot show it\n", c.failureShown) << BoxText(&box.edit);
    if (c.failureShown) {
      const QTextBlockFormat format = box.edit.document()->begin().blockFormat();
      EXPECT_EQ(format.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
      EXPECT_EQ(format.lineHeightType(), QTextBlockFormat::MinimumHeight);
      // A twip is a twentieth of a point, so 1005 twips are 50.25 points, or 67 pixels at 96 dpi.
      EXPECT_GT(format.lineHeight(), 60);  // 1005 twips: the note sits lower in the box
    } else {
      EXPECT_TRUE(box.edit.document()->isEmpty());
    }
  }
}

TEST(RichEditParagraphs, TextsArePlainParagraphsWithTheirAlignment) {
  Box box;
  // An empty text adds no paragraph, so the next one becomes block 0.
  AddTextParagraph(&box.edit, "", 0, PARAGRAPH_ALIGN_CENTER);
  EXPECT_TRUE(box.edit.document()->isEmpty());

  // Markup from a disk stays text; CR LF and a lone CR break lines.
  AddTextParagraph(&box.edit, "<b>bold?</b>\r\nsecond\rthird", 0, PARAGRAPH_ALIGN_LEFT);
  AddTextParagraph(&box.edit, "centred", kNoteLineSpacingTwips, PARAGRAPH_ALIGN_CENTER);
  EXPECT_EQ(BoxText(&box.edit), "<b>bold?</b>\nsecond\nthird\ncentred\n");
  EXPECT_EQ(BoxPictures(&box.edit), 0);
  const QTextBlock first = box.edit.document()->begin();
  EXPECT_EQ(first.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_EQ(first.charFormat().fontWeight(), QFont::Normal);
  // The first text filled blocks 0 to 2, one for each of its lines, so "centred" is block 3.
  const QTextBlock centred = box.edit.document()->findBlockByNumber(3);
  EXPECT_EQ(centred.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(centred.blockFormat().lineHeightType(), QTextBlockFormat::MinimumHeight);
}
