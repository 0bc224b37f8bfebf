#include "ui/preview/rich_edit_paragraphs.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>
#include <algorithm>
#include <atomic>

namespace {

// The picture object's extent, kept with its character format.
constexpr int kPictureWidthProperty = QTextFormat::UserProperty + 1;
constexpr int kPictureHeightProperty = QTextFormat::UserProperty + 2;
// A picture larger than this is decoded at a smaller size (the box never shows more, and a
// large photo decodes faster scaled).
constexpr int kLargestDecodedSide = 2048;

// The changes of one paragraph as one edit of the document: the box lays it out once.
class OneEdit {
 public:
  explicit OneEdit(QTextEdit* edit) : cursor_(edit->document()) { cursor_.beginEditBlock(); }
  ~OneEdit() { cursor_.endEditBlock(); }
  OneEdit(const OneEdit&) = delete;
  OneEdit& operator=(const OneEdit&) = delete;

 private:
  QTextCursor cursor_;
};

QTextCursor EndCursor(QTextEdit* edit) {
  QTextCursor cursor(edit->document());
  cursor.movePosition(QTextCursor::End);
  return cursor;
}

void MergeLastBlockFormat(QTextEdit* edit, const QTextBlockFormat& format) {
  EndCursor(edit).mergeBlockFormat(format);
}

bool StartsWithHttp(const std::string& path) {
  return QString::fromStdString(path).startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

// The picture decoded now; null when it does not decode. `size` is its full extent.
// Decoded no larger than `bound` (in device pixels): the box shows a picture at most as large as
// its viewport, so more pixels are never seen, and a photo of 12 megapixels decodes in a fraction
// of the time at the box's size (the JPEG decoder scales while it decodes).
QImage DecodePicture(const std::string& path, QSize* size, QSize bound) {
  QImageReader reader(QString::fromStdString(path));
  reader.setAutoTransform(true);
  QSize full = reader.size();
  if (full.isValid() && (full.width() > bound.width() || full.height() > bound.height())) {
    reader.setScaledSize(full.scaled(bound, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (image.isNull()) {
    *size = QSize();
    return image;
  }
  *size = full.isValid() ? full : image.size();
  return image;
}

// The picture as the box shows it: never wider or taller than the box's free area.
QSizeF DisplaySize(QTextEdit* edit, QSize picture) {
  const qreal margin = edit->document()->documentMargin() * 2 + 4;
  const QSize area = edit->viewport()->size();
  const qreal maxWidth = std::max<qreal>(16, area.width() - margin);
  const qreal maxHeight = std::max<qreal>(16, area.height() - margin);
  QSizeF size(picture);
  if (size.width() > maxWidth || size.height() > maxHeight) {
    size.scale(maxWidth, maxHeight, Qt::KeepAspectRatio);
  }
  return size;
}

// The largest picture the box can show, in device pixels, and never more than the cap.
QSize DecodeBound(QTextEdit* edit) {
  const qreal ratio = edit->devicePixelRatioF();
  const QSize area = (QSizeF(edit->viewport()->size()) * ratio).toSize().expandedTo(QSize(16, 16));
  return area.boundedTo(QSize(kLargestDecodedSide, kLargestDecodedSide));
}

QString PictureResourceName() {
  static std::atomic<unsigned> next{0};
  return QStringLiteral("preview-picture:%1").arg(++next);
}

QString PlainParagraphText(std::string_view text) {
  QString plain = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return plain;
}

}  // namespace

void ResetStartIndent(QTextEdit* edit) {
  if (!edit) return;
  QTextBlockFormat format;
  format.setIndent(0);
  format.setLeftMargin(0);
  format.setTextIndent(0);
  MergeLastBlockFormat(edit, format);
}

void SetParagraphAlignment(QTextEdit* edit, ParagraphAlignment alignment) {
  if (!edit) return;
  QTextBlockFormat format;
  format.setAlignment(alignment == PARAGRAPH_ALIGN_CENTER ? Qt::AlignHCenter : Qt::AlignLeft);
  MergeLastBlockFormat(edit, format);
}

void SetLineSpacing(QTextEdit* edit, int twips) {
  if (!edit) return;
  QTextBlockFormat format;
  // A twip is 1/20 of a point; a point is 4/3 of a pixel at the logical 96 dpi.
  const qreal pixels = twips / 20.0 * edit->logicalDpiY() / 72.0;
  format.setLineHeight(pixels, QTextBlockFormat::MinimumHeight);
  MergeLastBlockFormat(edit, format);
}

bool InsertPicture(QTextEdit* edit, const std::string& path) {
  if (!edit || path.empty()) return false;
  QImage image;
  QSize extent;
  // An address is never fetched: the preview shows files of this machine only.
  if (!StartsWithHttp(path)) {
    if (!QFileInfo::exists(QString::fromStdString(path))) return false;
    image = DecodePicture(path, &extent, DecodeBound(edit));
  }
  const QString name = PictureResourceName();
  QTextImageFormat format;
  format.setName(name);
  format.setProperty(kPictureWidthProperty, extent.isValid() ? extent.width() : 0);
  format.setProperty(kPictureHeightProperty, extent.isValid() ? extent.height() : 0);
  if (!image.isNull()) {
    edit->document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
    const QSizeF shown = DisplaySize(edit, image.size());
    format.setWidth(shown.width());
    format.setHeight(shown.height());
  } else {
    // Nothing to draw; the caller replaces the object by its failure text.
    edit->document()->addResource(QTextDocument::ImageResource, QUrl(name), QImage(1, 1, QImage::Format_ARGB32));
    format.setWidth(1);
    format.setHeight(1);
  }
  EndCursor(edit).insertImage(format);
  return true;
}

bool FindImageOleObject(QTextEdit* edit, PictureExtent* extent) {
  if (!edit || !extent) return false;
  for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.isImageFormat() || !format.hasProperty(kPictureWidthProperty)) continue;
      *extent = PictureExtent{0, format.intProperty(kPictureHeightProperty),
                              format.intProperty(kPictureWidthProperty), 0};
      return true;
    }
  }
  return false;
}

PictureParagraphResult InsertCentredPicture(const std::string& path, QTextEdit* edit) {
  if (!edit || path.empty()) return PictureParagraphResult::kNoPicture;
  SetParagraphAlignment(edit, PARAGRAPH_ALIGN_CENTER);
  InsertPicture(edit, path);
  PictureExtent extent;
  if (!FindImageOleObject(edit, &extent)) return PictureParagraphResult::kNoPicture;
  if (!extent.IsEmpty()) return PictureParagraphResult::kShown;
  edit->clear();
  SetLineSpacing(edit, kNoteLineSpacingTwips);
  return PictureParagraphResult::kEmpty;
}

bool AddPictureParagraph(const std::string& path, QTextEdit* edit, const QString& failureText) {
  const PictureParagraphResult result = InsertCentredPicture(path, edit);
  if (result == PictureParagraphResult::kEmpty) {
    AddTextParagraph(edit, failureText.toStdString(), 0, PARAGRAPH_ALIGN_CENTER);
  }
  return result != PictureParagraphResult::kNoPicture;
}

void AppendParagraphText(QTextEdit* edit, std::string_view text) {
  if (!edit || text.empty()) return;
  OneEdit oneEdit(edit);
  // Plain text: a name or a dump from a disk can never turn into markup or a link.
  EndCursor(edit).insertText(PlainParagraphText(text) + QLatin1Char('\n'));
  ResetStartIndent(edit);
}

void AddTextParagraph(QTextEdit* edit, std::string_view text, int lineSpacingTwips,
                      ParagraphAlignment alignment) {
  if (!edit || text.empty()) return;
  OneEdit oneEdit(edit);
  SetParagraphAlignment(edit, alignment);
  if (lineSpacingTwips > 0) SetLineSpacing(edit, lineSpacingTwips);
  AppendParagraphText(edit, text);
}
