#pragma once
// A main window's controls as a user reaches them: by name, and clicked only when they can be.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include "ui/main/main_wnd.h"

template <class T = QAbstractButton>
T* ControlOf(const CMainWnd& window, const char* name) {
  T* control = window.FindControl<T>(QString::fromLatin1(name));
  EXPECT_NE(control, nullptr) << name;
  return control;
}

inline void ClickOn(const CMainWnd& window, const char* name) {
  QAbstractButton* button = ControlOf(window, name);
  ASSERT_TRUE(button != nullptr && button->isVisible() && button->isEnabled()) << name << " cannot be clicked";
  QTest::mouseClick(button, Qt::LeftButton);
}
