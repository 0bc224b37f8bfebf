/*
 * Serves scripted HTTP answers on a loopback port from one background thread. The constructor
 * opens the listening socket and a stop pipe, then starts Serve, which passes one connection at a
 * time to Answer; the destructor writes to the pipe and joins. Routes, counts and the last user
 * agent are shared with the test's thread under lock_. A request is counted before its answer is
 * sent, so a client that has the answer finds it counted.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace {

void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
    // closed early into an error return; SIGPIPE would by default end the test process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string HeaderValue(const std::string& head, const std::string& lowerName) {
  std::string lower;
  for (char c : head) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  // The leading line break keeps the name from matching inside another header's name. Offsets
  // found in the lowered copy fit head too, so the value keeps its letter case.
  const size_t at = lower.find("\r\n" + lowerName + ":");
  if (at == std::string::npos) return {};
  size_t begin = at + 3 + lowerName.size();
  while (begin < head.size() && head[begin] == ' ') ++begin;
  return head.substr(begin, head.find("\r\n", begin) - begin);
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, and getsockname reads it back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("loopback server could not start");
  }
  port_ = ntohs(address.sin_port);
  // Started last, since Serve uses the listener and the pipe at once.
  thread_ = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  const char stop = 1;
  // The byte is never read, so the pipe stays readable and ends whichever poll the thread is in.
  // The descriptors may be closed only after the join.
  if (::write(stopPipe_[1], &stop, 1) != 1) std::perror("stop pipe");
  thread_.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

std::string LoopbackHttpServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHttpServer::Route(const std::string& target, Reply reply) {
  std::lock_guard guard(lock_);
  routes_[target] = std::move(reply);
}

int LoopbackHttpServer::Requests(const std::string& target) const {
  std::lock_guard guard(lock_);
  const auto found = counts_.find(target);
  return found == counts_.end() ? 0 : found->second;
}

int LoopbackHttpServer::TotalRequests() const {
  std::lock_guard guard(lock_);
  return total_;
}

std::string LoopbackHttpServer::LastUserAgent() const {
  std::lock_guard guard(lock_);
  return lastUserAgent_;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Ok(const std::string& body) {
  return WithLength(std::to_string(body.size()), body);
}

LoopbackHttpServer::Reply LoopbackHttpServer::WithLength(const std::string& contentLength, const std::string& body) {
  return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
              contentLength + "\r\n\r\n" + body,
          false};
}

LoopbackHttpServer::Reply LoopbackHttpServer::Chunked(const std::vector<std::string>& pieces) {
  std::string raw = "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& piece : pieces) {
    char size[32];
    // Chunk sizes are hexadecimal: 26 bytes give "1a". An empty piece would write size 0, which
    // marks the end of the body.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    raw += size + piece + "\r\n";
  }
  return {raw + "0\r\n\r\n", false};
}

void LoopbackHttpServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Answer(client);
    ::close(client);
  }
}

void LoopbackHttpServer::Answer(int client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    pollfd fds[2] = {{client, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // The five seconds start anew for each read; a client that falls silent or closes before its
    // headers end is not counted.
    if (::poll(fds, 2, 5000) <= 0 || fds[1].revents) return;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  // Takes what lies between the first two spaces: "GET /a?b=1 HTTP/1.1" gives "/a?b=1".
  const size_t targetBegin = head.find(' ') + 1;
  const std::string target = head.substr(targetBegin, head.find(' ', targetBegin) - targetBegin);
  Reply reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false};
  {
    // The reply is copied under the lock and sent after its release, so a slow client does not
    // hold up the test's calls.
    std::lock_guard guard(lock_);
    ++counts_[target];
    ++total_;
    lastUserAgent_ = HeaderValue(head, "user-agent");
    if (const auto found = routes_.find(target); found != routes_.end()) reply = found->second;
  }
  if (reply.silent) {
    // Hold the connection until the client gives up or the server stops.
    pollfd fds[2] = {{client, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // Further bytes are read and dropped; recv gives 0 once the client closes, which ends the
    // wait.
    while (::poll(fds, 2, -1) > 0 && !fds[1].revents && ::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    return;
  }
  SendAll(client, reply.raw);
  ::shutdown(client, SHUT_WR);
}
