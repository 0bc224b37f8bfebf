/*
 * Turns the name of a skin file into a finished widget tree. LoadSkinLayout() opens the resource
 * and lets CSkinLoader build the elements, asking the factory table first and Qt's own classes
 * second; two passes over the labels then settle text format and pictures. The table is shared by
 * the whole process and has no lock, and a control must be registered before a layout that names
 * it is loaded.
 */
#include "ui/base/skin_loader.h"

#include <QFile>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "ui/controls/skin_image.h"

namespace {

// The table is made on first use, so a registration may run at any point of start-up without
// depending on the order of static objects.
QHash<QString, ControlFactory>& ControlFactories() {
  static QHash<QString, ControlFactory> factories;
  return factories;
}

// Labels show texts from disks and from system errors; markup is rendered only where a layout
// asks for rich text, so a found file named "<b>x" shows as it is.
void MakeAutoTextLabelsPlain(QWidget* root) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->textFormat() == Qt::AutoText) label->setTextFormat(Qt::PlainText);
  }
}

// A layout's pictures load at 1x; a label that names its skin file takes the one for the screen.
void LoadPicturesForScreen(QWidget* root) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    const QString file = label->property("skinPixmap").toString();
    if (file.isEmpty()) continue;
    const QPixmap pixmap = LoadPixmapForScreen(SkinResourcePath(file));
    // A picture that fails to load leaves the label with the one the layout gave it.
    if (!pixmap.isNull()) label->setPixmap(pixmap);
  }
}

}  // namespace

// The bundle is compiled into a static library; naming its initialiser here keeps it linked.
static void InitSkinResourcesOnce() {
  // Q_INIT_RESOURCE declares an external function and does not work inside a namespace, which is
  // why this function stands outside the unnamed one above.
  static const bool done = [] {
    Q_INIT_RESOURCE(skin);
    return true;
  }();
  (void)done;
}

void RegisterControlFactory(const QString& className, ControlFactory factory) {
  ControlFactories().insert(className, std::move(factory));
}

bool HasControlFactory(const QString& className) {
  return ControlFactories().contains(className);
}

CSkinLoader::CSkinLoader(QObject* parent) : QUiLoader(parent) { clearPluginPaths(); }

// Null means either an unknown name or a name registered with an empty factory; calling an empty
// std::function would throw.
QWidget* CreateRegisteredControl(const QString& className, QWidget* parent) {
  const auto found = ControlFactories().constFind(className);
  return (found == ControlFactories().constEnd() || !*found) ? nullptr : (*found)(parent);
}

QWidget* CSkinLoader::createWidget(const QString& className, QWidget* parent,
                                   const QString& name) {
  if (!HasControlFactory(className)) return QUiLoader::createWidget(className, parent, name);
  QWidget* control = CreateRegisteredControl(className, parent);
  // The factory receives only the parent, so the element's name is set here; without it the
  // windows could not find the control by name.
  if (control) control->setObjectName(name);
  return control;
}

QString SkinResourcePath(const QString& skinFile) {
  InitSkinResourcesOnce();
  return QStringLiteral(":/") + skinFile; }

QWidget* LoadSkinLayout(const QString& skinFile, QWidget* parent, QString* error) {
  InitSkinResourcesOnce();
  QFile file(SkinResourcePath(skinFile));
  // An empty name would give the path ":/", the root of the resources and not a file.
  if (skinFile.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("no skin resource \"%1\"").arg(skinFile);
    return nullptr;
  }
  CSkinLoader loader;
  // The tree belongs to the parent; with a null parent the caller owns it.
  QWidget* root = loader.load(&file, parent);
  if (!root) {
    if (error) {
      *error = QStringLiteral("skin layout \"%1\" does not load: %2").arg(skinFile,
                                                                          loader.errorString());
    }
    return nullptr;
  }
  MakeAutoTextLabelsPlain(root);
  LoadPicturesForScreen(root);
  return root;
}

void FailLoadResource(const QString& reason) {
  // Written before the box, which blocks until the user closes it.
  std::fprintf(stderr, "corv-file-recovery: %s\n", reason.toUtf8().constData());
  QMessageBox::critical(nullptr, QStringLiteral("Application"),
                        QStringLiteral("Load Resource Error"));
  std::exit(1);
}

const QString& SkinStyleSheet() {
  static const QString sheet = [] {
    InitSkinResourcesOnce();
    QFile file(QStringLiteral(":/style/skin.qss"));
    // A missing sheet does not return from here, so the static never holds an empty text because
    // of a failed open.
    if (!file.open(QIODevice::ReadOnly)) FailLoadResource(QStringLiteral("no skin style sheet"));
    return QString::fromUtf8(file.readAll());
  }();
  return sheet;
}
