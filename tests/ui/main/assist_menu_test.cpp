// The assist menu's web pages against a real settings server on loopback that never answers:
// the first page's address waits for the settings document, and the window goes on meanwhile.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "services/online_settings.h"
#include "ui/main/assist_menu.h"

namespace {

constexpr const char* kDocument = "/swconfig/mb7ot.json";

QAction* Item(QMenu& menu, const char* name) {
  return menu.findChild<QAction*>(QString::fromLatin1(name));
}

// A settings server on loopback that takes the request for the document and never answers.
struct SilentSettingsServer {
  explicit SilentSettingsServer(long totalTimeoutSeconds) {
    server.Route(kDocument, {"", true});
    hosts.webHost = server.Url();
    hosts.connectTimeoutSeconds = 1;
    hosts.totalTimeoutSeconds = totalTimeoutSeconds;
  }
  bool Asked() const { return server.Requests(kDocument) > 0; }
  LoopbackHttpServer server;
  OnlineHosts hosts;
};

}  // namespace

TEST(AssistMenu, ASlowSettingsServerNeverHoldsTheWindow) {
  SilentSettingsServer silent(2);
  QWidget window;
  CAssistMenu menu(&window);
  menu.pageAddress = [hosts = silent.hosts](AssistPage page) {
    const COnlineSettings settings(hosts, "");
    return page == AssistPage::kFaq ? settings.FaqPageUrl() : settings.HelpPageUrl();
  };
  std::vector<std::string> opened;
  menu.openPage = [&](const std::string& address) {
    opened.push_back(address);
    return true;
  };
  // A timer of the window that fires while the server holds the request unanswered.
  bool answeredWhileWaiting = false;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (silent.Asked() && opened.empty()) answeredWhileWaiting = true;
  });
  ticker.start(5);

  std::unique_ptr<QMenu> built = menu.Build();
  menu.Run(Item(*built, "item_help"));
  menu.Run(Item(*built, "item_faq"));  // asked for while the first still waits
  EXPECT_TRUE(QTest::qWaitFor([&] { return answeredWhileWaiting; }, 5000));
  EXPECT_TRUE(menu.LookingUp());
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, 15000));
  // The server's silence gives the built-in pages, in the order asked for.
  EXPECT_EQ(opened, (std::vector<std::string>{silent.server.Url() + "/recovery/file-recovery-guide.html",
                                              silent.server.Url() + "/recovery/file-recovery.html"}));
  EXPECT_FALSE(menu.LookingUp());
  EXPECT_EQ(menu.LastOpened(), opened.back());
}

// A menu that goes while its lookup waits opens nothing afterwards and waits for its worker.
TEST(AssistMenu, AMenuGoneDuringALookupOpensNothing) {
  SilentSettingsServer silent(1);
  QWidget window;
  bool opened = false;
  {
    CAssistMenu menu(&window);
    menu.pageAddress = [hosts = silent.hosts](AssistPage) { return COnlineSettings(hosts, "").HelpPageUrl(); };
    menu.openPage = [&](const std::string&) { return opened = true; };
    std::unique_ptr<QMenu> built = menu.Build();
    menu.Run(Item(*built, "item_help"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.Asked(); }, 5000));
  }
  QCoreApplication::processEvents();  // a late arrival would run here
  EXPECT_FALSE(opened);
}
