/*
 * Runs COnlineSettings against loopback HTTP servers and checks which page addresses it ends up
 * with, what it requested and how it treats the inhibit file. A test sets routes first and then
 * constructs the settings from HostsOf, because requests can already go out during construction.
 * PagesOf then collects the three addresses for comparison with literal ones or with Fallbacks.
 * The last test covers the address filter that HttpGet and the page addresses depend on.
 */
#include "services/online_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "loopback_http_server.h"
#include "platform/http_get.h"
#include "test_support.h"

namespace {

constexpr const char* kDocument = "/swconfig/mb7ot.json";
constexpr const char* kInhibit = "/software/corvanta/uninstall/inhibit.txt";
// Kept as a std::string because the chunked case cuts it up with substr. It mixes https and http
// to show that both schemes are accepted.
const std::string kValidDocument =
    R"({"helpURL":"https://help.example/guide","siteURL":"https://site.example/","faqURL":"http://faq.example/q"})";

// Without a tools server, toolsHost keeps its default, and the tests then expect no inhibit
// request. The short timeouts keep a failing case from holding up the run.
OnlineHosts HostsOf(const LoopbackHttpServer& web, const LoopbackHttpServer* tools = nullptr) {
  OnlineHosts hosts;
  hosts.webHost = web.Url();
  if (tools) hosts.toolsHost = tools->Url();
  hosts.connectTimeoutSeconds = 2;
  hosts.totalTimeoutSeconds = 3;
  return hosts;
}

struct Pages {
  std::string help, site, faq;
  bool operator==(const Pages&) const = default;
};

Pages PagesOf(const COnlineSettings& settings) {
  return {settings.HelpPageUrl(), settings.SitePageUrl(), settings.FaqPageUrl()};
}

// The fallbacks hang on the server's own address, which is known only once it runs, so they are
// computed per server. Site and FAQ share one fallback page.
Pages Fallbacks(const LoopbackHttpServer& web) {
  return {web.Url() + "/recovery/file-recovery-guide.html", web.Url() + "/recovery/file-recovery.html",
          web.Url() + "/recovery/file-recovery.html"};
}

}  // namespace

TEST(OnlineSettings, ValidDocumentIsFetchedOnceWithTheUserAgent) {
  LoopbackHttpServer web;
  web.Route(kDocument, LoopbackHttpServer::Ok(kValidDocument));
  COnlineSettings settings(HostsOf(web), "");
  EXPECT_EQ(PagesOf(settings), (Pages{"https://help.example/guide", "https://site.example/", "http://faq.example/q"}));
  EXPECT_EQ(web.LastUserAgent(), "codegurubrowser1.0");
  // The inhibit check counts as done even though there was no tools host to ask.
  EXPECT_TRUE(settings.InhibitChecked());
  EXPECT_FALSE(settings.KillFlag());
  // Reading the pages again sends nothing; without a tools host nothing else was asked for.
  for (int i = 0; i < 3; ++i) PagesOf(settings);
  EXPECT_EQ(web.Requests(kDocument), 1);
  EXPECT_EQ(web.TotalRequests(), 1);
}

// Two kinds of failure are kept apart. A document that arrives whole and parses as an object is
// used member by member, and an unusable member becomes an empty address. A document that fails as
// a whole gives all three fallbacks.
TEST(OnlineSettings, DocumentAnswers) {
  struct Case {
    const char* name;
    LoopbackHttpServer::Reply reply;
    bool fallbacks;
    Pages pages;
  };
  // One byte over the cap. It is sent once with a declared length, which can be refused early, and
  // once chunked, where the size shows only as the data arrives.
  const std::string big(COnlineSettings::kMaxDocumentBytes + 1, ' ');
  // The second row needs the j delimiter, since its text contains a parenthesis followed by a
  // quote, which would end a plain raw string. The three chunks cover bytes 0 to 9, 10 to 39 and
  // the rest, so together they form the whole document.
  const Case cases[] = {
      {"members missing or not strings", LoopbackHttpServer::Ok(R"({"siteURL":"https://s.example/","helpURL":5,"faqURL":null})"),
       false, {"", "https://s.example/", ""}},
      {"addresses that may not be opened",
       LoopbackHttpServer::Ok(R"j({"helpURL":"file:///etc/passwd","siteURL":"javascript:alert(1)","faqURL":"https://ok.example/ x"})j"),
       false, {"", "", ""}},
      {"chunked body", LoopbackHttpServer::Chunked({kValidDocument.substr(0, 10), kValidDocument.substr(10, 30), kValidDocument.substr(40)}),
       false, {"https://help.example/guide", "https://site.example/", "http://faq.example/q"}},
      {"invalid JSON", LoopbackHttpServer::Ok(R"({"helpURL": "https://x.example/")"), true, {}},
      {"not an object", LoopbackHttpServer::Ok(R"(["https://x.example/"])"), true, {}},
      {"nested past the reader's depth", LoopbackHttpServer::Ok(std::string(5000, '[')), true, {}},
      {"body over the cap, chunked", LoopbackHttpServer::Chunked({big}), true, {}},
      {"body over the cap, declared", LoopbackHttpServer::Ok(big), true, {}},
      {"length larger than the body", LoopbackHttpServer::WithLength("5000", kValidDocument), true, {}},
      {"garbage length", LoopbackHttpServer::WithLength("12abc", kValidDocument), true, {}},
      {"huge length", LoopbackHttpServer::WithLength("99999999999999999999999", kValidDocument), true, {}},
      {"negative length", LoopbackHttpServer::WithLength("-1", kValidDocument), true, {}},
      {"not found", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case keeps the request count at one and gives the fallbacks their
    // own address.
    LoopbackHttpServer web;
    web.Route(kDocument, c.reply);
    COnlineSettings settings(HostsOf(web), "");
    EXPECT_EQ(PagesOf(settings), c.fallbacks ? Fallbacks(web) : c.pages);
    // A bad answer is not asked for again.
    EXPECT_EQ(web.Requests(kDocument), 1);
  }
}

TEST(OnlineSettings, ServerDownOrSilentGivesTheFallbacksInTime) {
  OnlineHosts hosts;
  std::string downUrl;
  {
    // The server is gone at the end of this block, and only its address is kept, so the settings
    // get a host where it no longer answers.
    LoopbackHttpServer gone;
    downUrl = gone.Url();
  }
  hosts.webHost = downUrl;
  COnlineSettings down(hosts, "");
  EXPECT_EQ(down.HelpPageUrl(), downUrl + "/recovery/file-recovery-guide.html");

  LoopbackHttpServer silent;
  silent.Route(kDocument, {"", true});
  hosts = HostsOf(silent);
  // One second in total against a bound of three leaves room for a slow machine while still
  // catching a wait that ignores the timeout.
  hosts.totalTimeoutSeconds = 1;
  const auto start = std::chrono::steady_clock::now();
  COnlineSettings slow(hosts, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(PagesOf(slow), Fallbacks(silent));
}

TEST(OnlineSettings, NoHostSendsNothing) {
  COnlineSettings settings(OnlineHosts(), "");
  EXPECT_EQ(PagesOf(settings), (Pages{}));
  EXPECT_TRUE(settings.InhibitChecked());
}

TEST(OnlineSettings, InhibitFileIsAskedOnlyOfAToolsHostAndActsOnNothing) {
  LoopbackHttpServer web, tools;
  web.Route(kDocument, LoopbackHttpServer::Ok(kValidDocument));
  tools.Route(kInhibit, LoopbackHttpServer::Ok("...kill file corvanta..."));
  COnlineSettings settings(HostsOf(web, &tools), "");
  // Counted before any page is read, so the inhibit request belongs to construction.
  EXPECT_EQ(tools.Requests(kInhibit), 1);
  EXPECT_TRUE(settings.InhibitChecked());
  // The phrase is found in the middle of other text. The flag is only reported: the page addresses
  // below still come from the document.
  EXPECT_TRUE(settings.KillFlag());
  EXPECT_EQ(settings.HelpPageUrl(), "https://help.example/guide");

  // The phrase comes after 5000 other bytes, beyond what is read of this file, so the flag stays
  // false although the check counts as done.
  tools.Route(kInhibit, LoopbackHttpServer::Chunked({std::string(5000, 'x'), "kill file corvanta"}));
  COnlineSettings overCap(HostsOf(web, &tools), "");
  EXPECT_FALSE(overCap.KillFlag());
  EXPECT_TRUE(overCap.InhibitChecked());
}

TEST(OnlineSettings, ApplicationUrlOverride) {
  LoopbackHttpServer web;
  web.Route("/swconfig/other.json", LoopbackHttpServer::Ok(R"({"faqURL":"https://other.example/"})"));
  web.Route(kDocument, LoopbackHttpServer::Ok(kValidDocument));
  ScratchDir dir;
  const std::string ini = dir.File("user.ini");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // settings read it.
  std::ofstream(ini) << "[Settings]\nApplicationURL=" << web.Url() << "/swconfig/other.json\n";
  COnlineSettings overridden(HostsOf(web), ini);
  EXPECT_EQ(overridden.DocumentAddress(), web.Url() + "/swconfig/other.json");
  EXPECT_EQ(overridden.FaqPageUrl(), "https://other.example/");

  // Each value breaks one condition: another host, the right host outside /swconfig/, and the
  // right place with an overlong name. All three lead back to the standard document.
  for (const std::string& value : {std::string("http://evil.example/swconfig/x.json"), web.Url() + "/elsewhere.json",
                                  web.Url() + "/swconfig/" + std::string(5000, 'a')}) {
    std::ofstream(ini) << "[Settings]\nApplicationURL=" << value << "\n";
    COnlineSettings ignored(HostsOf(web), ini);
    EXPECT_EQ(ignored.DocumentAddress(), web.Url() + kDocument);
  }
}

TEST(OnlineSettings, UserSettingsLiveInTheConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards old only tells
  // whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/tmp/corv-config-home", 1);
  EXPECT_EQ(UserSettingsPath(), "/tmp/corv-config-home/Corvanta/Corvanta File Recovery.ini");
  unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (home) {
    EXPECT_EQ(UserSettingsPath(), std::string(home) + "/.config/Corvanta/Corvanta File Recovery.ini");
  }
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(HttpGet, OnlyWebAddressesAreUsed) {
  // The scheme is matched without regard to case, the host must not be empty, and a space or line
  // break anywhere rules the address out.
  const std::pair<const char*, bool> cases[] = {
      {"https://host/page", true}, {"HTTP://host", true},      {"http://", false},
      {"http:///path", false},     {"file:///etc/passwd", false}, {"ftp://host/", false},
      {"https://host/a b", false}, {"https://host/\n", false},  {"javascript:x", false},
      {"", false},
  };
  for (const auto& [address, web] : cases) EXPECT_EQ(IsWebAddress(address), web) << address;
  HttpGetRequest request;
  request.url = "file:///etc/passwd";
  HttpGetResult result;
  // The same filter applies inside HttpGet, so a file address ends in an error code and is not
  // read.
  EXPECT_EQ(HttpGet(request, &result), httperr::kInvalidUrl);
}
