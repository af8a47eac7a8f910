#pragma once
// What every listener does the same way: run a connection's coroutine,
// open a loopback acceptor, and accept connections until the acceptor closes.

#include <chrono>
#include <exception>
#include <iostream>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "scenario.h"

namespace simbox {

// Connection errors end one connection quietly; anything else is a bug worth a line.
inline void spawn(boost::asio::io_context& ioc, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(ioc, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error&) {
    } catch (const std::exception& x) {
      std::cerr << "vantor-simbox: " << x.what() << std::endl;
    }
  });
}

// The answer latency of --latency-ms; no timer at all when there is none.
inline boost::asio::awaitable<void> wait_latency(std::chrono::milliseconds latency) {
  if (latency.count() <= 0) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, latency);
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

inline boost::asio::ip::tcp::acceptor open_acceptor(
    boost::asio::io_context& ioc, int backlog = boost::asio::socket_base::max_listen_connections) {
  using tcp = boost::asio::ip::tcp;
  tcp::acceptor acc(ioc, tcp::v4());
  acc.bind(tcp::endpoint(boost::asio::ip::make_address(kLoopback), 0));
  acc.listen(backlog);
  return acc;
}

// Hands every accepted connection to `serve` (which returns its coroutine)
// until the acceptor is closed; a failed accept is retried after a pause.
template <class Serve>
boost::asio::awaitable<void> accept_each(boost::asio::io_context& ioc, boost::asio::ip::tcp::acceptor& acceptor,
                                         Serve serve) {
  constexpr auto nothrow = boost::asio::as_tuple(boost::asio::use_awaitable);
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(nothrow);
    if (!acceptor.is_open()) co_return;
    if (ec) {
      boost::asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
      co_await pause.async_wait(nothrow);
      continue;
    }
    // A peer that writes its answer in pieces must not wait on delayed
    // acknowledgements: every small write goes out at once.
    boost::system::error_code ignored;
    sock.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    spawn(ioc, serve(std::move(sock)));
  }
}

}  // namespace simbox
