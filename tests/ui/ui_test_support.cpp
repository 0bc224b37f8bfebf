/*
 * Lets window tests act inside a blocking modal loop, swap the language texts, find texts too big
 * for their controls, list the bundled layouts and set up shell scripts in place of the players.
 * RunInModalLoop arms a timer and returns, so it has to be called before the call that blocks; its
 * action then runs from the events of the modal loop itself. ScopedLanguageTable installs a lookup
 * that reads its own member, so the object must outlive the lookups made through it.
 */
#include "ui_test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ui/base/language_texts.h"
#include "ui/base/skin_loader.h"

void RunInModalLoop(std::function<void(QWidget* modal)> action, const char* className) {
  auto* poll = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  const std::string wanted = className ? className : "QWidget";
  // Asked from inside a modal window's action, the window wanted is the next one, never the
  // one already running (a slow worker's box would otherwise be mistaken for its dialog).
  const QPointer<QWidget> running = QApplication::activeModalWidget();
  // Captures by value, because the timer fires after RunInModalLoop has returned. As a QPointer,
  // `running` turns null when its window is deleted, so a new window at the same address still
  // counts as new.
  QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, action, wanted, running] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != running && modal->isVisible() && modal->inherits(wanted.c_str())) {
      // deleteLater acts only once control is back in the event loop, so the timer is stopped as
      // well; another tick would start the action twice.
      poll->deleteLater();
      poll->stop();
      // One more turn of the loop, so that the queued "windowinit" has run.
      QTimer::singleShot(0, modal, [modal, action] { action(modal); });
    } else if (clock->elapsed() > 30000) {  // generous: sanitizer builds under load
      poll->deleteLater();
      poll->stop();
      ADD_FAILURE() << "no modal window turned up";
      // Ends the modal loop with code 2, so that the blocked test gets control back after the
      // failure.
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(2);
    }
  });
  poll->start(5);
}

ScopedLanguageTable::ScopedLanguageTable(Table table) : table_(std::move(table)) {
  SetLanguageLookup([this](std::string_view section) -> LanguageTexts {
    const auto found = table_.find(section);
    return found == table_.end() ? LanguageTexts() : found->second;
  });
}

// Sets an empty lookup, not whichever one was in place before, so two tables should not overlap in
// time.
ScopedLanguageTable::~ScopedLanguageTable() { SetLanguageLookup({}); }

namespace {

QString Misfit(const QWidget* control, const QString& text, QSize need) {
  return QStringLiteral("%1: \"%2\" (needs %3x%4, has %5x%6)")
      .arg(control->objectName(), text)
      .arg(need.width()).arg(need.height()).arg(control->width()).arg(control->height());
}

}  // namespace

std::string TextsThatDoNotFit(const QWidget* root) {
  QStringList misfits;
  for (const QWidget* control : root->findChildren<QWidget*>()) {
    // Asks relative to `root`, so a window that was never shown can be checked too.
    if (!control->isVisibleTo(root)) continue;
    QString text;
    QSize need;
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
      if (label->property("corvFullText").isValid()) continue;  // shortens its text itself
      if (!label->pixmap().isNull()) continue;                   // shows a picture, not the text
      text = label->text();
      // A wrapped label is judged by height alone: one 100 wide whose text needs 45 in height
      // fails at 40. Its needed width of 0 can never be too much.
      need = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
      text = button->text();
      need = button->sizeHint();
    }
    // Controls that are neither label nor button leave `text` empty and drop out here.
    if (text.isEmpty()) continue;
    if (need.width() > control->width() || need.height() > control->height())
      misfits << Misfit(control, text, need);
  }
  return misfits.join(QLatin1Char('\n')).toStdString();
}

QStringList AllSkinLayouts() {
  SkinResourcePath(QString());  // the bundle is registered on first use
  QStringList layouts;
  QDirIterator it(QStringLiteral(":/xml"), {QStringLiteral("*.ui")}, QDir::Files);
  while (it.hasNext()) layouts << it.next().mid(2);
  // QDirIterator promises no order; sorting keeps runs comparable.
  layouts.sort();
  return layouts;
}

DesktopUserForPlayers::DesktopUserForPlayers(const std::string& scratch)
    : account_(scratch + "/home"), desktop_(account_.uid()) {
  if (::geteuid() == 0 && account_.made()) ::chown(scratch.c_str(), account_.uid(), account_.gid());
  ::chmod(installed_.path().c_str(), 0755);
}

std::string DesktopUserForPlayers::MediaPathSeen(const std::string& media) {
  return ::geteuid() == 0 ? "/proc/self/fd/3" : media;
}

// Root's and closed to others' writing, as an installed program folder is.
std::string MakeProgramFolder(const std::string& folder, const std::string& playerBody,
                              const std::string& audioPlayerBody) {
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  // Each body runs under /bin/sh, so it can be several lines of shell.
  for (const auto& [name, body] : {std::pair{"Player", playerBody}, std::pair{"Player1", audioPlayerBody}}) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  return folder + "/";
}

int BoxPictures(QTextEdit* edit) {
  int pictures = 0;
  for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().isImageFormat()) ++pictures;
    }
  }
  return pictures;
}
