#pragma once
// The only road by which pictures and texts enter a preview box (a read-only QTextEdit): a
// centred picture, or a text with a chosen alignment and line spacing, each its own paragraph
// at the end of the box.
//
// A picture is decoded when it is inserted and kept in the document, so its file may be deleted
// right after. Texts go in as plain text: nothing in them is read as markup.
#include <string>
#include <string_view>

class QString;
class QTextEdit;

enum ParagraphAlignment : int {
  PARAGRAPH_ALIGN_LEFT = 1,
  PARAGRAPH_ALIGN_CENTER = 3,
};

// The spacing that puts a centred note lower in an empty box.
constexpr int kNoteLineSpacingTwips = 1005;

// The extent that an inserted picture reports, in a y-up system: (left, bottom, right, top), so
// that right - left is its width and bottom - top its height.
struct PictureExtent {
  int left = 0, bottom = 0, right = 0, top = 0;
  // At most 2 pixels in both directions: nothing to show.
  bool IsEmpty() const { return right - left <= 2 && bottom - top <= 2; }
};

// The paragraph formats of the box's last paragraph (where the next text goes).
void ResetStartIndent(QTextEdit* edit);
void SetParagraphAlignment(QTextEdit* edit, ParagraphAlignment alignment);
// Line spacing of at least `twips` (1/1440 inch), never less than single.
void SetLineSpacing(QTextEdit* edit, int twips);

// Decodes the file and puts the picture at the end of the box. False for a missing box or an
// empty path, and for a path that names no existing file or folder. A path starting with
// "http://" (any case) skips that test but is never fetched, so it gives a picture with an
// empty extent. A file that exists but does not decode also gives a picture with an empty
// extent (the caller shows its failure text in its place).
bool InsertPicture(QTextEdit* edit, const std::string& path);
// The first picture of the box and its extent; false when the box holds none.
bool FindImageOleObject(QTextEdit* edit, PictureExtent* extent);

enum class PictureParagraphResult { kNoPicture, kShown, kEmpty };
// Centre alignment, InsertPicture, FindImageOleObject. On an empty extent the box is cleared and
// the 1005-twip spacing set, and the result says so; the caller adds its failure text.
PictureParagraphResult InsertCentredPicture(const std::string& path, QTextEdit* edit);

// The centred picture; when it shows nothing, the failure text centred in its place. True when
// a picture was inserted at all (shown or replaced by the text).
bool AddPictureParagraph(const std::string& path, QTextEdit* edit, const QString& failureText);

// The text and a line break as a paragraph at the end, with the alignment and (when above 0) the
// line spacing; an empty text adds nothing. "\r\n" and a lone "\r" break lines.
void AddTextParagraph(QTextEdit* edit, std::string_view text, int lineSpacingTwips,
                      ParagraphAlignment alignment);
// The same without touching alignment or spacing.
void AppendParagraphText(QTextEdit* edit, std::string_view text);
