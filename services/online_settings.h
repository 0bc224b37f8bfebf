#pragma once
// The addresses of the help, product and FAQ pages that the menu opens. They come from a small
// JSON settings document on the web host, fetched once per process on first use, with pages of
// the web host as the fallback. Before the document, a remote inhibit file is asked for on the
// tools host (only when one is set); its answer is noted and has no effect.
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/online_hosts.h"

class COnlineSettings {
 public:
  static constexpr const char* kDocumentPath = "/swconfig/mb7ot.json";
  static constexpr const char* kInhibitPath = "/software/corvanta/uninstall/inhibit.txt";
  static constexpr const char* kInhibitMarker = "kill file corvanta";
  static constexpr const char* kHelpFallbackPath = "/recovery/file-recovery-guide.html";
  static constexpr const char* kSiteFallbackPath = "/recovery/file-recovery.html";
  static constexpr size_t kMaxDocumentBytes = 64 * 1024;
  static constexpr size_t kMaxInhibitBytes = 4 * 1024;
  static constexpr size_t kMaxOverrideChars = 4095;

  // The process-wide settings over the program's hosts and the user's settings file; the first
  // call fetches them on the calling thread (bounded by the hosts' timeouts).
  static COnlineSettings& Instance();

  // Fetches at once from these hosts; userSettingsPath may name an INI file whose
  // "ApplicationURL" of section "Settings" replaces the document's address.
  COnlineSettings(OnlineHosts hosts, std::string userSettingsPath);
  COnlineSettings(const COnlineSettings&) = delete;
  COnlineSettings& operator=(const COnlineSettings&) = delete;

  // The pages, each an http or https address or empty (empty: nothing is to be opened).
  const std::string& HelpPageUrl() const { return help_; }
  const std::string& SitePageUrl() const { return site_; }
  const std::string& FaqPageUrl() const { return faq_; }

  const std::string& DocumentAddress() const { return documentAddress_; }
  bool InhibitChecked() const { return inhibitChecked_; }
  bool KillFlag() const { return killFlag_; }  // noted only; nothing acts on it

 private:
  void Load();
  int32_t CheckRemoteInhibit();
  void ReadSettingsUrlOverride();
  int32_t DownloadSettingsDocument(std::string* document);
  void UseFallbacks();

  OnlineHosts hosts_;
  std::string userSettingsPath_;
  std::string help_, site_, faq_;
  std::string documentAddress_;
  bool inhibitChecked_ = false;
  bool killFlag_ = false;
};

// The user's own settings file: <config home>/Corvanta/Corvanta File Recovery.ini.
std::string UserSettingsPath();
