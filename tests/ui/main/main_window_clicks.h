#pragma once
// A main window's controls as a user reaches them: by name, and clicked only when they can be.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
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

// The window with its click table open to the test: the shipped skin has no button for the
// quick scan, a skin that holds "BtnDeletedRecovery" gets it.
class ClickableWindow : public CMainWnd {
 public:
  using CMainWnd::OnClick;
};

inline void ChooseQuickScan(ClickableWindow& window) {
  QPushButton quick;
  quick.setObjectName(QStringLiteral("BtnDeletedRecovery"));
  window.OnClick(&quick);
}
