#pragma once

#include <QMargins>
#include <QRgb>
#include <QSize>
#include <QString>
#include <cstdint>

// Text format bits of cells, as the skins and callers give them.
constexpr uint32_t kTextLeft = 0x0;
constexpr uint32_t kTextCenter = 0x1;
constexpr uint32_t kTextRight = 0x2;
constexpr uint32_t kTextVCenter = 0x4;
constexpr uint32_t kTextBottom = 0x8;
constexpr uint32_t kTextSingleLine = 0x20;
constexpr uint32_t kTextEndEllipsis = 0x8000;

constexpr int kMaxListColumns = 32;

// The list-wide row settings every row is drawn with.
struct ListItemInfo {
  int columnCount = 0;  // header columns taken into account, at most kMaxListColumns
  int font = -1;        // font index; -1 the list's own font
  uint32_t textFormat = kTextVCenter;
  QMargins textPadding;
  QRgb textColor = 0xFF000000;
  QRgb bkColor = 0;
  QString bkImage;
  bool alternateBk = false;
  QRgb selectedTextColor = 0xFF000000;
  QRgb selectedBkColor = 0xFFC1E3FF;
  QString selectedImage;
  QRgb hotTextColor = 0xFF000000;
  QRgb hotBkColor = 0xFFE9F5FF;
  QString hotImage;
  QRgb disabledTextColor = 0xFFCCCCCC;
  QRgb disabledBkColor = 0xFFFFFFFF;
  QString disabledImage;
  QRgb lineColor = 0;
  bool showHtml = false;
  bool multiExpanding = false;
  QSize checkImageSize{0, 0};
  QSize iconImageSize{0, 0};
  bool showVLine = true;
  bool showHLine = true;
};
