#pragma once
// One JSON line per request received (HTTP request, CONNECT, WebSocket
// upgrade) and per message, frame or datagram a peer received, flushed at
// once so a test can read it while simbox runs.

#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "scenario.h"

namespace simbox {

class RequestLog {
 public:
  void open(const std::string& path) {
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error("cannot write requests log " + path);
  }

  // `headers` names are put in lower case; repeated names are joined with ", ".
  void record(const std::string& server, const std::string& method, const std::string& target,
              const Headers& headers) {
    if (!out_.is_open()) return;
    nlohmann::ordered_json h = nlohmann::ordered_json::object();
    for (const auto& [name, value] : headers) {
      std::string key = lower(name);
      if (h.contains(key))
        h[key] = h[key].get<std::string>() + ", " + value;
      else
        h[key] = value;
    }
    nlohmann::ordered_json line = {
        {"server", server}, {"method", method}, {"target", target}, {"headers", h}};
    // A client may send bytes that are not UTF-8; never let that stop the log.
    out_ << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    out_.flush();
  }

  // A TLS handshake a server completed: `full` (certificate sent and
  // checked, keys agreed anew) or `resumed` (an earlier session taken up
  // again, no certificate).
  void handshake(const std::string& server, bool resumed) {
    if (!out_.is_open()) return;
    nlohmann::ordered_json line = {{"server", server}, {"handshake", resumed ? "resumed" : "full"}};
    out_ << line.dump() << '\n';
    out_.flush();
  }

  // What a peer read: `kind` is "frame" (binary peer, length prefix
  // included), "binary" or "text" (WebSocket message) or "datagram"; the
  // bytes go out in hexadecimal, whatever they are.
  void received(const std::string& server, const std::string& kind, const std::string& bytes) {
    if (!out_.is_open()) return;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    nlohmann::ordered_json line = {{"server", server}, {"received", kind}, {"data", hex}};
    out_ << line.dump() << '\n';
    out_.flush();
  }

 private:
  std::ofstream out_;
};

}  // namespace simbox
