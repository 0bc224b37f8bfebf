/*
 * Works out the help, product and FAQ addresses while the object is being built. Load asks for the
 * inhibit file, settles the address of the settings document, then downloads and parses it; if
 * either of these fails, pages of the web host are used instead. All of it runs on the
 * constructing thread, and the results do not change afterwards.
 */
#include "services/online_settings.h"

#include <json/json.h>

#include <memory>

#include "platform/data_folder.h"
#include "platform/http_get.h"
#include "platform/profile_file.h"

namespace {

HttpGetRequest MakeRequest(const OnlineHosts& hosts, std::string url, size_t maxBytes) {
  HttpGetRequest request;
  request.url = std::move(url);
  request.userAgent = kOnlineUserAgent;
  request.maxBodyBytes = maxBytes;
  request.connectTimeoutSeconds = hosts.connectTimeoutSeconds;
  request.totalTimeoutSeconds = hosts.totalTimeoutSeconds;
  return request;
}

// A member of the document when it is a string holding an address that may be opened.
std::string PageMember(const Json::Value& document, const char* name) {
  const Json::Value* member = document.find(name, name + std::char_traits<char>::length(name));
  if (!member || !member->isString()) return {};
  std::string address = member->asString();
  return IsWebAddress(address) ? address : std::string();
}

}  // namespace

std::string UserSettingsPath() { return GetConfigHome() + "/Corvanta/Corvanta File Recovery.ini"; }

// Other threads that call this during the first fetch wait until it has finished.
COnlineSettings& COnlineSettings::Instance() {
  static COnlineSettings settings(ProgramOnlineHosts(), UserSettingsPath());
  return settings;
}

COnlineSettings::COnlineSettings(OnlineHosts hosts, std::string userSettingsPath)
    : hosts_(std::move(hosts)), userSettingsPath_(std::move(userSettingsPath)) {
  Load();
}

void COnlineSettings::Load() {
  CheckRemoteInhibit();
  documentAddress_.clear();
  if (!hosts_.webHost.empty()) documentAddress_ = hosts_.webHost + kDocumentPath;
  // Must follow the default address above, because an accepted override replaces it.
  ReadSettingsUrlOverride();
  std::string document;
  if (DownloadSettingsDocument(&document) != 0) return UseFallbacks();

  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  bool parsed = false;
  try {
    parsed = reader->parse(document.data(), document.data() + document.size(), &root, nullptr);
  } catch (const std::exception&) {
    parsed = false;  // the reader throws on nesting past its depth limit
  }
  // Members can be looked up only in an object, so a document that is valid JSON but an array or a
  // number counts as failed.
  if (!parsed || !root.isObject()) return UseFallbacks();
  // A member that is missing, not a string or not a web address leaves its page empty; the
  // fallbacks replace only a document that failed as a whole.
  help_ = PageMember(root, "helpURL");
  site_ = PageMember(root, "siteURL");
  faq_ = PageMember(root, "faqURL");
}

void COnlineSettings::UseFallbacks() {
  if (hosts_.webHost.empty()) return;  // no host: no page to fall back on
  help_ = hosts_.webHost + kHelpFallbackPath;
  site_ = hosts_.webHost + kSiteFallbackPath;
  faq_ = hosts_.webHost + kSiteFallbackPath;
}

// Load ignores the result, so a tools host that does not answer delays the settings document but
// does not prevent it.
int32_t COnlineSettings::CheckRemoteInhibit() {
  inhibitChecked_ = true;
  if (hosts_.toolsHost.empty()) return 0;
  HttpGetResult answer;
  const int32_t result = HttpGet(MakeRequest(hosts_, hosts_.toolsHost + kInhibitPath, kMaxInhibitBytes), &answer);
  if (result == 0 && answer.body.find(kInhibitMarker) != std::string::npos) killFlag_ = true;
  return result;
}

void COnlineSettings::ReadSettingsUrlOverride() {
  if (hosts_.webHost.empty() || userSettingsPath_.empty()) return;
  ProfileFile settings;
  if (!settings.Load(userSettingsPath_)) return;
  const std::optional<std::string> value = settings.GetValue("Settings", "ApplicationURL");
  if (!value || value->size() > kMaxOverrideChars) return;
  // Only another document of the same site: same scheme and host, then "/swconfig".
  const std::string prefix = hosts_.webHost + "/swconfig";
  // An address on another host fails the comparison, and the default document address stays in
  // place.
  if (value->compare(0, prefix.size(), prefix) == 0 && IsWebAddress(*value)) documentAddress_ = *value;
}

int32_t COnlineSettings::DownloadSettingsDocument(std::string* document) {
  // Without a web host this error leads Load to UseFallbacks, which then leaves the pages empty.
  if (documentAddress_.empty()) return httperr::kInvalidUrl;
  HttpGetResult answer;
  const int32_t result = HttpGet(MakeRequest(hosts_, documentAddress_, kMaxDocumentBytes), &answer);
  if (result == 0) *document = std::move(answer.body);
  return result;
}
