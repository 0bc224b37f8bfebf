#pragma once
// One HTTP GET over libcurl, for the program's few small requests. Only http and https are
// spoken (redirects too); the body is read to its end in pieces, never trusting a
// Content-Length, and never beyond maxBodyBytes; connect and whole-request times are bounded.
// The system's proxy settings (the *_proxy variables) apply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct HttpGetRequest {
  std::string url;
  std::string userAgent;
  size_t maxBodyBytes = 64 * 1024;
  bool readBody = true;  // false: the body is taken and dropped up to the cap, not kept
  long connectTimeoutSeconds = 3;
  long totalTimeoutSeconds = 8;
};

struct HttpGetResult {
  long status = 0;         // the HTTP status of the answer, 0 when none came
  bool hasContentLength = false;
  std::string body;        // the whole body (empty unless the request succeeded)
};

// Result codes of failed requests, with the values the network layer of the original platform
// gave them.
namespace httperr {
constexpr int32_t kTimeout = 12002;
constexpr int32_t kInvalidUrl = 12005;
constexpr int32_t kNameNotResolved = 12007;
constexpr int32_t kCannotConnect = 12029;
constexpr int32_t kConnectionAborted = 12030;
constexpr int32_t kInvalidServerResponse = 12152;
constexpr int32_t kBodyTooLarge = 12153;   // more body than the caller takes
constexpr int32_t kHttpStatus = 12154;     // an answer whose status is not 2xx
}  // namespace httperr

// 0 when a whole answer of status 200-299 arrived within the limits, else one of the codes
// above (kInvalidUrl for an address that is not http or https).
int32_t HttpGet(const HttpGetRequest& request, HttpGetResult* result);

// True for an address of the form http://host... or https://host... (scheme letters in either
// case) without blanks or control characters: the only addresses handed on to be opened.
bool IsWebAddress(std::string_view address);
