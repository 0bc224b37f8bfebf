#pragma once

#include <QString>
#include <QWidget>
#include <functional>

// Registers the program's controls with a layout loader's registry by their class names:
// CListUI, CListExUI, CDiskListUI, CFileTreeUI, CPaginationUI, CButtonExUI, CCheckBoxUI.
// The window base passes its RegisterControlFactory.
using ProgramControlFactory = std::function<QWidget*(QWidget* parent)>;
using ControlRegistrar = void (*)(const QString& className, ProgramControlFactory factory);
void RegisterProgramControls(ControlRegistrar registrar);

// A registry of the same shape for code that runs without the window base (tests, tools).
void RegisterLocalControlFactory(const QString& className, ProgramControlFactory factory);
// The control of a registered class name, or null.
QWidget* CreateLocalControl(const QString& className, QWidget* parent);
