#pragma once

#include <QString>
#include <QWidget>
#include <functional>

// Makes the program's own controls for the layout loader by their class names.
using ControlFactory = std::function<QWidget*(QWidget* parent)>;

void RegisterControlFactory(const QString& className, ControlFactory factory);
// The control of a registered class name, or null so that the loader builds the class itself.
QWidget* CreateRegisteredControl(const QString& className, QWidget* parent);

// Registers CListUI, CListExUI, CDiskListUI, CFileTreeUI, CPaginationUI, CButtonExUI and
// CCheckBoxUI.
void RegisterProgramControls();
