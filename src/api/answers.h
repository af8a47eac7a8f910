#pragma once
// The answers of the box's REST API and of the management API as plain
// values. A member of the wrong type is a vantor::Failure with the message
// util::require* words it.
//
// Some answers are shown a piece at a time: the box list logs box after box,
// a box's configuration gives its hosts before its binary and UDP probes
// read their addresses, the listen report prints port after port. A later
// piece of the wrong type must not cut the earlier ones' lines short, so each
// such piece is a Part: its value, or the failure reading it raises, raised
// when the piece is read.
//
// Every value copies: a decoded answer may be kept and read again.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/box_api.h"
#include "results/check_result.h"
#include "util/failure.h"
#include "util/format.h"

namespace vantor::api {

// A piece of an answer: its value, or the failure message reading it gave.
template <class T>
class Part {
 public:
  Part() = default;
  Part(T value) : value_(std::move(value)) {}
  static Part failed(std::string message) {
    Part p;
    p.failure_ = std::move(message);
    return p;
  }
  bool ok() const noexcept { return !failure_; }
  // The value; raises the piece's failure (its stack is where it is read).
  const T& get() const {
    if (failure_) throw Failure(*failure_);
    return value_;
  }
  const std::optional<std::string>& failure() const noexcept { return failure_; }

 private:
  T value_{};
  std::optional<std::string> failure_;
};

// The answer of a reply as the decoders take it: nullptr when the request
// failed or the body is not a JSON object.
const util::Json* answerOf(const Reply& reply);

// ---- the management API

// get_session_id. With "ret" 0 the id (raises when "session_id" is not
// text); otherwise a refusal, with "ret" and "msg" as they came (nullopt:
// absent or null).
struct SessionAnswer {
  std::optional<std::string> id;
  std::optional<util::Json> ret;
  std::optional<util::Json> msg;
};
SessionAnswer decodeSession(const util::Json* answer);

// The box list. Listed only with "ret" 0 (any other "ret", or none, is a
// refusal, never a failure); then "data" must be a list (raises). Each of its
// elements is kept as it came (the log shows it); an element that is an
// object is a box whose "name", "status" and "online_status" are read in
// that order, the first of the wrong type being that box's failure.
struct ListedBox {
  std::string name;
  double status = 0;
  double onlineStatus = 0;
};
struct BoxListEntry {
  util::Json element;
  bool isObject = false;  // false: names no box, skipped
  Part<ListedBox> box;    // with isObject
};
struct BoxList {
  bool listed = false;
  std::vector<BoxListEntry> entries;
};
BoxList decodeBoxList(const util::Json* answer);

// A box's configuration ("data" of get_config; raises when it is not an
// object). A value that is present must be text, null included; an absent
// one reads as empty. Its three parts are read separately: the hosts, the
// binary addresses, the UDP addresses.
struct ClassHosts {
  std::string http;   // host:port; empty: none
  std::string https;
};
struct BoxHostAddresses {
  ClassHosts inner, outer, priv;
};
struct BinaryAddresses {
  std::string inner, outer, priv;  // host:port; empty: none
};
struct BoxUdpAddresses {
  std::vector<std::string> ips;  // the comma-separated pieces of the ip value; none when it is absent
  std::string port;
};
struct BoxConfig {
  Part<BoxHostAddresses> hosts;
  Part<BinaryAddresses> binary;
  Part<BoxUdpAddresses> udp;
};
BoxConfig decodeBoxConfig(const util::Json* answer);
// The parts from the "data" object itself.
BoxConfig boxConfigOf(const util::Json& data);

// The room server discovery: the token (nullopt when absent or null; a
// failure when it is there but not text) and the server info's room server
// (nullopt when absent or null; raises when it is not an object or its
// "protocol" or "uri" is not text). Both take the body as it came.
struct TokenAnswer {
  Part<std::optional<std::string>> token;
};
TokenAnswer decodeToken(std::string_view body);
struct RoomServer {
  std::string protocol;
  std::string uri;
};
struct ServerInfo {
  std::optional<RoomServer> roomServer;
};
ServerInfo decodeServerInfo(std::string_view body);

// ---- the box

// check_service: up unless "ret" is -1 (raises when "ret" is not a number);
// when up, "sqlStatus" and "redisStatus" where the answer has them (raises
// when one is there and not a boolean).
struct ServiceAnswer {
  bool up = false;
  std::optional<bool> database;
  std::optional<bool> redis;
};
ServiceAnswer decodeServiceStatus(const util::Json& answer);

// service_all_port: the five ports, each a number cut to an integer (raises
// on the first that is not a number, in this order).
using results::ServicePorts;
ServicePorts decodeServicePorts(const util::Json* answer);

// detect_service_port_all: listed with "ret" 0 (raises when "ret" is not a
// number). Then its entries in report order (portListenNames): a name the
// report lacks, or has as anything but an object, is left out; an entry's
// "listen_status" that is not a boolean is its failure.
struct ListenEntry {
  std::string name;
  std::string port;  // as the box gave it, printed (text, number, "<nil>")
  bool listening = false;
};
struct PortListenReport {
  bool listed = false;
  std::vector<Part<ListenEntry>> entries;
};
PortListenReport decodePortListenReport(const util::Json* answer);
const std::vector<std::string>& portListenNames();

// get_network_addr: listed with "ret" 0; "ret" absent or null, or another
// number, lists nothing (raises when it is not a number). Then "data" must be
// an object and its ip member a list (raises). The elements up to the first
// that is not text; that one's failure is kept for the caller to raise once
// the elements before it are probed.
struct NetworkAddresses {
  bool listed = false;
  std::vector<std::string> ips;
  std::optional<std::string> badElement;
};
NetworkAddresses decodeNetworkAddresses(const util::Json* answer);

}  // namespace vantor::api
