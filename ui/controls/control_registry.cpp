#include "ui/controls/control_registry.h"

#include <QHash>

#include "ui/controls/file_tree.h"
#include "ui/controls/hover_button.h"
#include "ui/controls/list_control.h"
#include "ui/controls/pagination.h"
#include "ui/controls/tree_list.h"
#include "ui/controls/tri_state_check_box.h"

namespace {

QHash<QString, ControlFactory>& Factories() {
  static QHash<QString, ControlFactory> factories;
  return factories;
}

template <typename Control>
void Register(const char* className) {
  RegisterControlFactory(QString::fromLatin1(className), [](QWidget* parent) -> QWidget* { return new Control(parent); });
}

}  // namespace

void RegisterControlFactory(const QString& className, ControlFactory factory) {
  Factories().insert(className, std::move(factory));
}

QWidget* CreateRegisteredControl(const QString& className, QWidget* parent) {
  const auto it = Factories().constFind(className);
  return it == Factories().constEnd() ? nullptr : (*it)(parent);
}

void RegisterProgramControls() {
  Register<CListUI>("CListUI");
  Register<CListExUI>("CListExUI");
  Register<CDiskListUI>("CDiskListUI");
  Register<CFileTreeUI>("CFileTreeUI");
  Register<CPaginationUI>("CPaginationUI");
  Register<CButtonExUI>("CButtonExUI");
  Register<CCheckBoxUI>("CCheckBoxUI");
}
