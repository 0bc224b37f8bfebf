/*
 * Checks that the skin layouts in the resource bundle and the window code agree with each other.
 * The first test takes the list from Contracts and looks up each control by name and class; the
 * second walks all the layouts of the bundle for a name, a width, a caption and an icon; the third
 * decodes the PNG pictures. The last two cover the loader itself: layout paths that lead nowhere,
 * and a widget class that only a registered factory can build.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDirIterator>
#include <QLabel>
#include <QPixmap>
#include <memory>
#include <vector>

#include "ui/base/message_box.h"
#include "ui/recover/recover_process_wnd.h"
#include "ui/recover/search_process_wnd.h"
#include "ui/results_page/file_type_page.h"
#include "ui/results_page/results_page.h"
#include "ui/base/skin_loader.h"
#include "ui/base/window_frame.h"
#include "ui/preview/preview_process_wnd.h"
#include "ui/preview/preview_wnd.h"
#include "ui/main/main_wnd.h"
#include "ui/scan/create_image_process_wnd.h"
#include "ui/scan/scan_process_wnd.h"
#include "ui_test_support.h"

namespace {

// Every control that the window code looks up by name, per layout. A window adds its rows
// here from the list it keeps beside its code (as CMessageBox::SkinControls does).
struct LayoutContract {
  QString layout;
  std::vector<SkinControl> controls;
};

std::vector<LayoutContract> Contracts() {
  std::vector<LayoutContract> contracts;
  // Walks the enum by number, so the kinds must stay contiguous between these two ends; a kind
  // placed outside them would go unchecked. Kinds that share a layout file each add a contract of
  // their own.
  for (int kind = MESSAGE_BOX_ERROR; kind <= MESSAGE_BOX_QUESTION; ++kind) {
    const auto k = static_cast<MessageBoxKind>(kind);
    contracts.push_back({QStringLiteral("xml/") + CMessageBox::SkinFileOf(k),
                         CMessageBox::SkinControls(k)});
  }
  contracts.push_back({QStringLiteral("xml/PreviewProcessWnd.ui"), CPreviewProcessWnd::SkinControls()});
  contracts.push_back({QStringLiteral("xml/PreviewWnd.ui"), CPreviewWnd::SkinControls()});
  // The main window names its layouts itself, each with its own control list, so no path is built
  // for it here.
  for (const CMainWnd::LayoutControls& layout : CMainWnd::SkinControls()) {
    contracts.push_back({QString::fromLatin1(layout.layout), layout.controls});
  }
  contracts.push_back({QStringLiteral("xml/FileType.ui"), CFileTypePage::SkinControls()});
  contracts.push_back({QStringLiteral("xml/RecoverFile.ui"), CResultsPage::SkinControls()});
  contracts.push_back({QStringLiteral("xml/SearchProcessWnd.ui"), CSearchProcessWnd::SkinControls()});
  contracts.push_back({QStringLiteral("xml/RecoverProcessWnd.ui"), CRecoverProcessWnd::SkinControls()});
  // The path is asked of a temporary window and used as it comes, without adding "xml/", so this
  // contract follows the window when its file changes.
  contracts.push_back({CScanProcessWnd().GetSkinFile(), CScanProcessWnd::SkinControls()});
  contracts.push_back(
      {CCreateImageProcessWnd().GetSkinFile(), CCreateImageProcessWnd::SkinControls()});
  return contracts;
}

}  // namespace

TEST(SkinContract, EveryControlTheCodeLooksUpIsInItsLayoutWithItsClass) {
  for (const LayoutContract& contract : Contracts()) {
    QWidget host;
    QString error;
    QWidget* root = LoadSkinLayout(contract.layout, &host, &error);
    // Ends the whole test, because the lookups below would go through a null root; the contracts
    // after this one are then not checked in that run.
    ASSERT_NE(root, nullptr) << error.toStdString();
    for (const SkinControl& control : contract.controls) {
      // Searches all descendants but not the root itself, so a contract cannot name the layout's
      // top widget.
      const auto* found = root->findChild<QWidget*>(QString::fromLatin1(control.name));
      ASSERT_NE(found, nullptr) << contract.layout.toStdString() << " lacks " << control.name;
      // Goes up the chain of meta-objects, so a subclass of the expected class passes too. A class
      // declared without Q_OBJECT answers only to the names of its bases.
      EXPECT_TRUE(found->inherits(control.className))
          << contract.layout.toStdString() << ": " << control.name << " is a "
          << found->metaObject()->className() << ", not a " << control.className;
    }
  }
}

TEST(SkinContract, EveryLayoutLoadsWithACaptionAndASize) {
  const QStringList layouts = AllSkinLayouts();
  // With an empty list the loop below would check nothing and still pass.
  ASSERT_FALSE(layouts.isEmpty());
  for (const QString& layout : layouts) {
    QWidget host;
    QString error;
    QWidget* root = LoadSkinLayout(layout, &host, &error);
    ASSERT_NE(root, nullptr) << error.toStdString();
    EXPECT_FALSE(root->objectName().isEmpty()) << layout.toStdString();
    EXPECT_GT(root->width(), 0) << layout.toStdString();
    const QString caption = root->property("caption").toString();
    // Four zeros would count as null once parsed, so that caption is accepted by its text before
    // the parser is asked.
    EXPECT_TRUE(caption == QStringLiteral("0,0,0,0") || !CWindowFrame::ParseCaption(caption).isNull())
        << layout.toStdString() << ": caption \"" << caption.toStdString() << "\"";
    // Every picture a layout names is in the bundle.
    for (const QLabel* label : root->findChildren<QLabel*>()) {
      // A text label has no pixmap either, so only the label named "icon" is required to have one.
      if (label->pixmap().isNull() && label->objectName() == QLatin1String("icon")) {
        ADD_FAILURE() << layout.toStdString() << ": its icon is missing";
      }
    }
  }
}

TEST(SkinContract, EveryImageOfTheBundleDecodes) {
  // The returned path is not used. Resources can be listed only once they are registered, so
  // whatever this call sets up has to come before the iterator below.
  SkinResourcePath(QString());
  int images = 0;
  QDirIterator it(QStringLiteral(":/"), {QStringLiteral("*.png")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // Qt keeps pictures of its own in the same resource tree. Counting them would let the check at
    // the end pass with none of the program's.
    if (path.startsWith(QLatin1String(":/qt-project.org"))) continue;
    EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
    ++images;
  }
  EXPECT_GT(images, 0);
}

TEST(SkinContract, AMissingLayoutIsAnErrorNotACrash) {
  QWidget host;
  QString error;
  EXPECT_EQ(LoadSkinLayout(QStringLiteral("xml/NoSuchWindow.ui"), &host, &error), nullptr);
  EXPECT_TRUE(error.contains(QLatin1String("NoSuchWindow.ui")));
  // An empty path must fail in the same way. The text is not compared again, since error may still
  // hold the message of the first call.
  EXPECT_EQ(LoadSkinLayout(QString(), &host, &error), nullptr);
}

namespace {

// Has no Q_OBJECT, so its meta-object says QWidget; the test below therefore recognises it with
// dynamic_cast and not by class name.
class CTestControlUI : public QWidget {
 public:
  using QWidget::QWidget;
};

}  // namespace

TEST(SkinContract, TheProgramsOwnControlsComeFromTheRegistry) {
  // Must come before the load, because the loader needs the factory when it meets the class name
  // in the form.
  RegisterControlFactory(QStringLiteral("CTestControlUI"),
                         [](QWidget* parent) { return new CTestControlUI(parent); });
  EXPECT_TRUE(HasControlFactory(QStringLiteral("CTestControlUI")));
  QByteArray form = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>Form</class>
 <widget class="QWidget" name="Form">
  <layout class="QVBoxLayout" name="l">
   <item><widget class="CTestControlUI" name="DiskList"/></item>
   <item><widget class="QLabel" name="TxtMainInfo"/></item>
  </layout>
 </widget>
</ui>)";
  // QBuffer reads the array through a pointer, so form has to outlive it.
  QBuffer buffer(&form);
  buffer.open(QIODevice::ReadOnly);
  CSkinLoader loader;
  // Loaded without a parent, so the test owns the root, and the controls below it go with it.
  std::unique_ptr<QWidget> root(loader.load(&buffer));
  ASSERT_NE(root, nullptr) << loader.errorString().toStdString();
  QWidget* control = root->findChild<QWidget*>(QStringLiteral("DiskList"));
  ASSERT_NE(control, nullptr);
  EXPECT_NE(dynamic_cast<CTestControlUI*>(control), nullptr);
  EXPECT_NE(root->findChild<QLabel*>(QStringLiteral("TxtMainInfo")), nullptr);
}
