#pragma once
// A small HTTP server on 127.0.0.1 for the tests of the program's web requests: each address
// gets an answer written byte for byte as the test gives it (so wrong lengths, chunked bodies
// and garbage can be served), and every request is counted.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
 public:
  struct Reply {
    std::string raw;      // status line, headers and body as sent
    bool silent = false;  // accept and never answer
  };

  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string Url() const;
  // The answer for a request target (path and query); unknown targets get a 404.
  void Route(const std::string& target, Reply reply);
  int Requests(const std::string& target) const;
  int TotalRequests() const;
  std::string LastUserAgent() const;

  // A 200 answer with a correct Content-Length.
  static Reply Ok(const std::string& body);
  // A 200 answer whose body comes in these chunks (no Content-Length).
  static Reply Chunked(const std::vector<std::string>& pieces);
  // A 200 answer with this Content-Length header over this body.
  static Reply WithLength(const std::string& contentLength, const std::string& body);

 private:
  void Serve();
  void Answer(int client);

  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, Reply> routes_;
  std::map<std::string, int> counts_;
  int total_ = 0;
  std::string lastUserAgent_;
};
