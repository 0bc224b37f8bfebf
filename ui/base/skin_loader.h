#pragma once

#include <QString>
#include <QUiLoader>
#include <functional>

class QWidget;

// Makes one of the program's own controls for a class name met in a layout. The loader names
// the new control after the layout's element.
using ControlFactory = std::function<QWidget*(QWidget* parent)>;

// The program's controls register here once, before the first window is built, under the
// class name their layouts use ("CListExUI", "CDiskListUI", ...). A second registration of a
// name replaces the first. UI thread only.
void RegisterControlFactory(const QString& className, ControlFactory factory);
bool HasControlFactory(const QString& className);
// The control of a registered class name, or null so that the loader builds the class itself.
QWidget* CreateRegisteredControl(const QString& className, QWidget* parent);

// QUiLoader that builds the program's own controls through the registry and leaves every other
// class to Qt. Designer plugins are never loaded: a layout holds only Qt's classes and ours.
class CSkinLoader : public QUiLoader {
  Q_OBJECT
 public:
  explicit CSkinLoader(QObject* parent = nullptr);
  QWidget* createWidget(const QString& className, QWidget* parent = nullptr,
                        const QString& name = QString()) override;
};

// Resource path of a skin file ("xml/MessageBox_Error.ui" -> ":/xml/MessageBox_Error.ui").
QString SkinResourcePath(const QString& skinFile);

// Builds a layout of the skin bundle under `parent`; nullptr (and the reason in `error`) when
// the resource is missing or not a readable layout.
QWidget* LoadSkinLayout(const QString& skinFile, QWidget* parent, QString* error = nullptr);

// A skin resource that cannot be loaded ends the program: the system's "Load Resource Error"
// box, then exit code 1. The reason goes to standard error first.
[[noreturn]] void FailLoadResource(const QString& reason);

// The program's one style sheet (":/style/skin.qss"), read once.
const QString& SkinStyleSheet();
