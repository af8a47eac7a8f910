// A Default-profile client, shared as a run shares it, serves requests of
// several threads at the same time: a peer that answers only once every
// request is in must see them all.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../support/env_scope.h"
#include "../support/loopback.h"
#include "net/http.h"

namespace vantor::net {
namespace {

using namespace std::chrono_literals;
using test_support::boundPort;
using test_support::Fd;
using test_support::listenLoopback;

constexpr int kRequests = 4;

// Accepts connections and reads one request from each until `kRequests`
// requests are in or 5 s have passed, then answers every one. Returns how
// many were in at once.
int answerWhenAllAreIn(int listener) {
  std::vector<Fd> peers;
  std::vector<bool> requestIn;
  int in = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (in < kRequests && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const auto& p : peers) fds.push_back({p.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      peers.emplace_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      requestIn.push_back(false);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN) || requestIn[i - 1]) continue;
      char buf[4096];
      if (::recv(fds[i].fd, buf, sizeof buf, 0) > 0) {
        requestIn[i - 1] = true;
        ++in;
      }
    }
  }
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  for (size_t i = 0; i < peers.size(); ++i)
    if (requestIn[i]) (void)::send(peers[i].get(), answer.data(), answer.size(), MSG_NOSIGNAL);
  return in;
}

TEST(SharedHttpClient, RequestsOfSeveralThreadsRunAtTheSameTime) {
  test_support::EnvScope env;
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    env.set(name, std::nullopt);
  Fd listener = listenLoopback(16);
  const std::string url = "http://127.0.0.1:" + std::to_string(boundPort(listener.get())) + "/";
  auto server = std::async(std::launch::async, [&] { return answerWhenAllAreIn(listener.get()); });

  HttpClient shared(HttpClientOptions{HttpProfile::Default});
  std::vector<std::future<HttpResponse>> requests;
  for (int i = 0; i < kRequests; ++i)
    requests.push_back(std::async(std::launch::async, [&url, &shared] { return shared.get(url); }));
  EXPECT_EQ(server.get(), kRequests);
  for (auto& r : requests) {
    HttpResponse rsp = r.get();
    EXPECT_EQ(rsp.outcome, HttpOutcome::Ok) << rsp.error;
    EXPECT_EQ(rsp.body, "ok");
  }
}

}  // namespace
}  // namespace vantor::net
