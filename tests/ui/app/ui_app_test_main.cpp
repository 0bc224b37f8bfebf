#include <gtest/gtest.h>

#include <QApplication>

#include "test_support.h"

// One QApplication on the offscreen platform for every test of the folder.
int main(int argc, char** argv) {
  ScopedUserFolders userFolders;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
