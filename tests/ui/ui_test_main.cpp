#include <gtest/gtest.h>

#include "../test_support.h"
#include "ui/base/recovery_application.h"
#include "ui/base/skin_loader.h"
#include "ui/controls/control_registry.h"

// The window tests run in one QApplication on the offscreen platform (also when the test
// list is read at build time).
int main(int argc, char** argv) {
  ScopedUserFolders userFolders;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  CRecoveryApplication app(argc, argv);
  // Layouts hold the program's own controls, as the program registers them.
  RegisterProgramControls(RegisterControlFactory);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
