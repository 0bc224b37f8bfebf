/*
 * Hands a class name and a factory for each program control to whichever registrar the caller
 * passes, so this code needs no knowledge of the window base. The local table is separate and
 * stays empty until RegisterLocalControlFactory() is called, directly or as that registrar.
 */
#include "ui/controls/control_registry.h"

#include <QHash>

#include "ui/controls/file_tree.h"
#include "ui/controls/hover_button.h"
#include "ui/controls/list_control.h"
#include "ui/controls/pagination.h"
#include "ui/controls/tree_list.h"
#include "ui/controls/tri_state_check_box.h"

namespace {

QHash<QString, ProgramControlFactory>& LocalFactories() {
  static QHash<QString, ProgramControlFactory> factories;
  return factories;
}

// The lambda captures nothing, as the type is fixed by the template argument; the new control
// belongs to the parent it is given. The name must match the layouts' spelling exactly.
template <typename Control>
void Register(ControlRegistrar registrar, const char* className) {
  registrar(QString::fromLatin1(className), [](QWidget* parent) -> QWidget* { return new Control(parent); });
}

}  // namespace

void RegisterProgramControls(ControlRegistrar registrar) {
  Register<CListUI>(registrar, "CListUI");
  Register<CListExUI>(registrar, "CListExUI");
  Register<CDiskListUI>(registrar, "CDiskListUI");
  Register<CFileTreeUI>(registrar, "CFileTreeUI");
  Register<CPaginationUI>(registrar, "CPaginationUI");
  Register<CButtonExUI>(registrar, "CButtonExUI");
  Register<CCheckBoxUI>(registrar, "CCheckBoxUI");
}

void RegisterLocalControlFactory(const QString& className, ProgramControlFactory factory) {
  LocalFactories().insert(className, std::move(factory));
}

QWidget* CreateLocalControl(const QString& className, QWidget* parent) {
  const auto it = LocalFactories().constFind(className);
  return it == LocalFactories().constEnd() ? nullptr : (*it)(parent);
}
