/*
 * Fetches one web address with a curl handle of its own for each call, gathering the body through
 * a callback that enforces the size cap. HttpGet checks the address, sets the library up once per
 * process, runs the transfer and then judges it: cap overrun first, then curl's error, then the
 * HTTP status. The body reaches the result only when all three pass, while the status is filled in
 * for failures too.
 */
#include "platform/http_get.h"

#include <curl/curl.h>

#include <mutex>

namespace {

void InitCurlOnce() {
  // Threads may make their first requests at the same time; one runs the set-up and the others
  // wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string* body;
  size_t cap;
  // Counted even when the body is not kept, so the cap holds for dropped bytes as well. It never
  // exceeds cap, which keeps the subtraction in TakeBody from wrapping.
  size_t received = 0;
  bool keep;
  bool overCap = false;
};

size_t TakeBody(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<BodySink*>(context);
  const size_t bytes = size * count;
  // With a cap of 100 and 90 received, a piece of 10 is still taken; one of 11 is refused whole.
  if (bytes > sink->cap - sink->received) {
    sink->overCap = true;
    return 0;  // ends the transfer
  }
  sink->received += bytes;
  if (sink->keep) sink->body->append(data, bytes);
  return bytes;
}

int32_t CurlCodeToError(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return httperr::kTimeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return httperr::kInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return httperr::kNameNotResolved;
    case CURLE_COULDNT_CONNECT: return httperr::kCannotConnect;
    case CURLE_FILESIZE_EXCEEDED: return httperr::kBodyTooLarge;
    case CURLE_WEIRD_SERVER_REPLY: return httperr::kInvalidServerResponse;
    // Takes in whatever has no code of its own, such as TLS failures and too many redirects.
    default: return httperr::kConnectionAborted;
  }
}

bool HasScheme(std::string_view address, std::string_view scheme) {
  // An address that is the scheme alone fails too. Only the address is folded to lower case, so
  // scheme must be passed in lower case.
  if (address.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = address[i];
    if (((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(std::string_view address) {
  std::string_view rest;
  if (HasScheme(address, "https://")) {
    rest = address.substr(8);
  } else if (HasScheme(address, "http://")) {
    rest = address.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/') return false;  // a host must follow
  // Read as unsigned, so bytes from 0x80 up pass instead of comparing as negative numbers.
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

int32_t HttpGet(const HttpGetRequest& request, HttpGetResult* result) {
  *result = HttpGetResult();
  if (!IsWebAddress(request.url)) return httperr::kInvalidUrl;
  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return httperr::kConnectionAborted;

  std::string body;
  BodySink sink{&body, request.maxBodyBytes, 0, request.readBody};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  // Keeps curl from using signals for its timeouts, which would disturb other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.totalTimeoutSeconds);
  // A declared length over the cap is refused before any of the body is taken.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result->status);
  // Stays -1 when the server declared no length; a declared length of 0 counts as having one.
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  result->hasContentLength = length >= 0;
  curl_easy_cleanup(curl);

  // Must come before the curl code: a transfer ended by TakeBody shows up there as a write error,
  // which would be reported as kConnectionAborted.
  if (sink.overCap) return httperr::kBodyTooLarge;
  if (code != CURLE_OK) return CurlCodeToError(code);
  if (result->status < 200 || result->status > 299) return httperr::kHttpStatus;
  result->body = std::move(body);
  return 0;
}
