/*
 * Turns the runs that ParseMarkup yields into HTML fragments and joins them in order.
 */
#include "ui/main/markup_text.h"

#include "ui/controls/inline_markup.h"

QString MarkupToRichText(const QString& markup) {
  QString html;
  for (const MarkupRun& run : ParseMarkup(markup)) {
    switch (run.kind) {
      case MarkupRun::Text: {
        // Escaping comes before the tags are added; afterwards it would turn them into visible
        // text.
        QString text = run.text.toHtmlEscaped();
        if (run.bold) text = QStringLiteral("<b>") + text + QStringLiteral("</b>");
        if (run.color.isValid()) {
          // One arg call fills both places, so a "%1" within the text stays literal.
          text = QStringLiteral("<span style=\"color:%1\">%2</span>").arg(run.color.name(), text);
        }
        html += text;
        break;
      }
      case MarkupRun::NewLine:
        html += QStringLiteral("<br/>");
        break;
      case MarkupRun::Gap:
        html += QStringLiteral("&nbsp;");
        break;
      case MarkupRun::Image:
        html += QStringLiteral("<img src=\":/%1\"/>").arg(run.text.toHtmlEscaped());
        break;
    }
  }
  return html;
}
