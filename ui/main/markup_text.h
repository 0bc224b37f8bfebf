#pragma once
// Labels of the main window show the inline markup of the language texts ("{c #316D1E}12{/c}")
// as Qt rich text.
#include <QString>

// The markup as rich text; every character of the texts is shown as it is.
QString MarkupToRichText(const QString& markup);
