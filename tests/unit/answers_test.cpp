// The API's answers as values: what each answer reads as, and the exact
// failure a member of the wrong type gives, raised at once or kept in the
// piece it belongs to (a box of the list, a part of a box's configuration,
// an entry of the listen report, an element of the address list).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/answers.h"
#include "util/decode.h"
#include "util/failure.h"

namespace vantor::api {
namespace {

using util::Json;

// The value is dumped as JSON, so text keeps its quotes: a ret of "0" reads differently from the
// number 0. Only an empty optional reads as none; a JSON null held in one would read as null.
std::string orNone(const std::optional<Json>& j) { return j ? j->dump() : "none"; }
// False and absent are different answers, so the optional is tested first and the bool in it
// second.
std::string orNone(const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "none"; }

// get() raises when the piece kept a failure, so ok() is asked first and the message is taken from
// failure() instead. Lower case "raises" marks a kept failure, while decoded() writes "RAISES" for
// one raised at once, so an expected text also tells which of the two happened.
template <class T, class F>
std::string partText(const Part<T>& p, F show) {
  return p.ok() ? show(p.get()) : "raises " + *p.failure();
}

// The separator goes in front of each element but the first. An empty list and a list of one empty
// string both come out as empty text, so a check that must tell them apart has to compare the
// vector.
std::string joined(const std::vector<std::string>& v, const char* sep = " ") {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// The presence of the id decides, not its content: an empty session id still reads as "id " and
// not as a refusal. Without an id, ret and msg are shown as they came, whatever their JSON type.
std::string show(const SessionAnswer& a) {
  return a.id ? "id " + *a.id : "refused ret " + orNone(a.ret) + " msg " + orNone(a.msg);
}

// An answer that gives no list and a list without boxes must stay apart: the first reads "not
// listed", the second "listed: " with nothing after it.
std::string show(const BoxList& l) {
  if (!l.listed) return "not listed";
  std::vector<std::string> boxes;
  // An element that is not an object has no box to read, so its raw JSON is shown and e.box is
  // left alone. It keeps its place in the text, and the boxes after it still follow.
  for (const auto& e : l.entries)
    boxes.push_back(!e.isObject ? "skip " + e.element.dump() : partText(e.box, [](const ListedBox& b) {
      return b.name + " " + util::formatNumber(b.status) + " " + util::formatNumber(b.onlineStatus);
    }));
  return "listed: " + joined(boxes, "; ");
}

// Each part goes through partText on its own, so a failure in one still leaves the other two in
// the text. With a number as the inner binary host, only the binary section raises, while hosts
// and udp show their addresses.
std::string show(const BoxConfig& c) {
  // HTTP first, then HTTPS. The comma stays when both are empty, so a class without hosts reads as
  // "in=,".
  auto pair = [](const ClassHosts& h) { return h.http + "," + h.https; };
  return "hosts " + partText(c.hosts, [&](const BoxHostAddresses& h) {
           return "in=" + pair(h.inner) + " out=" + pair(h.outer) + " pv=" + pair(h.priv);
         }) +
         " | binary " + partText(c.binary, [](const BinaryAddresses& b) {
           return "in=" + b.inner + " out=" + b.outer + " pv=" + b.priv;
         }) +
         " | udp " + partText(c.udp, [](const BoxUdpAddresses& u) { return "[" + joined(u.ips, "|") + "]:" + u.port; });
}

// Up or down comes from s.up alone. The other two states can read none, so a case can also check
// that a member was not looked at: a ret of -1 with a sqlStatus of "bad" gives "down db none redis
// none".
std::string show(const ServiceAnswer& s) {
  return std::string(s.up ? "up" : "down") + " db " + orNone(s.database) + " redis " + orNone(s.redis);
}

// The expected texts rely on this order: box lapis, udp, web, websocket, binary.
std::string show(const ServicePorts& p) {
  return joined({std::to_string(p.boxLapis), std::to_string(p.udp), std::to_string(p.web),
                 std::to_string(p.websocket), std::to_string(p.binary)});
}

// Every entry is a part, so one with a bad listen_status becomes its own "raises" text between the
// entries around it. The port is text already: the number 443 and the text "10000" both print
// without quotes.
std::string show(const PortListenReport& r) {
  if (!r.listed) return "not listed";
  std::vector<std::string> entries;
  for (const auto& e : r.entries)
    entries.push_back(partText(e, [](const ListenEntry& l) {
      return l.name + " " + l.port + " " + (l.listening ? "listening" : "not listening");
    }));
  return "listed: " + joined(entries, "; ");
}

// badElement is shown after the addresses and not in place of them: for ["a",7,"b"] the text
// proves both that "a" was kept and that "b", after the bad element, was not.
std::string show(const NetworkAddresses& n) {
  if (!n.listed) return "not listed";
  return "listed: [" + joined(n.ips) + "]" + (n.badElement ? " then raises " + *n.badElement : "");
}

// There are three outcomes: a token, an answer without one, and a member of the wrong type. The
// optional inside the part carries the second, so a missing token is no failure while the number 5
// is.
std::string show(const TokenAnswer& t) {
  return partText(t.token, [](const std::optional<std::string>& token) { return token ? "token " + *token : "no token"; });
}

// An absent or null room_server leaves the optional empty. One that lacks its uri raises in the
// decoder, so both members can be read here without a check.
std::string show(const ServerInfo& s) {
  return s.roomServer ? "room " + s.roomServer->protocol + " " + s.roomServer->uri : "no room server";
}

// Each decoder as the checks call it: the body decoded as a JSON object
// (nullptr when it is none), or the body as it came for the discovery's.
template <class D>
std::function<std::string(std::string_view)> fromObject(D decode) {
  // The decoder is captured by value, because the returned function outlives this call in the map
  // of decoders().
  return [decode](std::string_view body) {
    // The decoded object stays a local so that the pointer passed to decode is valid until show()
    // has made its text.
    const auto object = util::decodeObject(body);
    return show(decode(object ? &*object : nullptr));
  };
}

// The keys are the names a Case gives as its decoder. The map is built on the first call and kept,
// so the returned reference stays valid.
const std::map<std::string, std::function<std::string(std::string_view)>>& decoders() {
  static const std::map<std::string, std::function<std::string(std::string_view)>> d = {
      {"session", fromObject(decodeSession)},
      {"box list", fromObject(decodeBoxList)},
      {"box config", fromObject(decodeBoxConfig)},
      {"service", [](std::string_view body) {
         // decodeServiceStatus takes the object itself and not a pointer, so a body that is no
         // object has to be answered here, before the dereference.
         const auto object = util::decodeObject(body);
         return object ? show(decodeServiceStatus(*object)) : std::string("no answer");
       }},
      {"ports", fromObject(decodeServicePorts)},
      {"listen", fromObject(decodePortListenReport)},
      {"addresses", fromObject(decodeNetworkAddresses)},
      {"token", [](std::string_view body) { return show(decodeToken(body)); }},
      {"server info", [](std::string_view body) { return show(decodeServerInfo(body)); }},
  };
  return d;
}

// What a decoder makes of a body; "RAISES <message>" when it raises at once.
std::string decoded(const std::string& decoder, std::string_view body) {
  try {
    // Decoding and showing both happen in this call, so a Failure from either is caught below.
    // Another exception, such as the std::out_of_range that at() throws for an unknown decoder
    // name, goes through and fails the test.
    return decoders().at(decoder)(body);
  } catch (const Failure& f) {
    return std::string("RAISES ") + f.what();
  }
}

// For example, wrong(kNum, kStr, "session_id") gives: interface conversion: interface {} is
// float64, not string (member "session_id"). The case with a bad element in the address list
// spells its message out, since that one ends in "element of" and not in "member".
std::string wrong(const char* is, const char* want, const char* member) {
  return std::string("interface conversion: interface {} is ") + is + ", not " + want + " (member \"" + member + "\")";
}
// These are Go's names for the types of decoded JSON values, where every number is a float64,
// whole or not. A null or absent member has no constant: the cases pass "nil" for both.
const char* kStr = "string";
const char* kNum = "float64";
const char* kBool = "bool";
const char* kMap = "map[string]interface {}";
const char* kList = "[]interface {}";

struct Case {
  const char* decoder;
  // Only the pointer is kept, so the text must outlive the array of cases: literals do, and so
  // does kFullConfig, which lives until the program ends.
  const char* body;
  // A std::string, unlike the two above, because many expected texts are put together at run time
  // with wrong().
  std::string want;
};

// Every class has a domain but not every port of its own, so the expected text shows the
// fallbacks. The private class has no HTTP port and takes the inner 80, giving pv:80 beside its
// own pv:9443. The outer binary address has no port either and takes 9000, with the host sig in
// place of the domain out.
const std::string kFullConfig = R"({"ret":0,"data":{
  "/box/base/domain_name":"out","/box/base/domain_name_inner":"in","/box/base/domain_name_private":"pv",
  "/box/base/http_port":"80","/box/base/https_port":"443","/box/base/http_outer_port":"8080",
  "/box/base/https_outer_port":"8443","/box/base/https_port_private":"9443",
  "/box/base/tcp_singal_channel_addr":"sig","/box/mcu/binary_port":"9000","/box/mcu/binary_port_private":"9001",
  "/box/base/ip":"10.0.0.1,10.0.0.2","/box/mcu/udp_port":"10000"}})";

// Whole texts are compared, so a change of wording in a show() changes the expectations here too.
// When several members are wrong, the message names the first one read, not the first one in the
// body: with /box/mcu/udp_port an object and, after it, /box/base/ip a number, it names
// /box/base/ip.
TEST(Answers, EachAnswerReadsAsItsValueOrItsFailure) {
  // With ret 1 the box list's data may be a string and still read "not listed", while with ret 0
  // data of the wrong type raises. A ret of "0" is treated differently by answer: a box list is
  // "not listed", but a service, a listen report and the addresses raise. In the ports, 10000.9
  // becomes 10000, -3.5 becomes -3, and 1e30 is held at 9223372036854775807, the largest signed
  // 64-bit value.
  const Case cases[] = {
      // the session
      {"session", R"({"ret":0,"session_id":"s1"})", "id s1"},
      {"session", R"({"ret":0,"session_id":""})", "id "},
      {"session", R"({"ret":401,"msg":"bad key"})", R"(refused ret 401 msg "bad key")"},
      {"session", R"({"msg":"?"})", R"(refused ret none msg "?")"},
      {"session", R"({"ret":"0","session_id":"s1"})", R"(refused ret "0" msg none)"},
      {"session", R"({"ret":null,"msg":null})", "refused ret none msg none"},
      {"session", "not json", "refused ret none msg none"},
      {"session", R"({"ret":0,"session_id":5})", "RAISES " + wrong(kNum, kStr, "session_id")},
      {"session", R"({"ret":0})", "RAISES " + wrong("nil", kStr, "session_id")},
      // the box list: a box's failure is its own, the boxes before it read
      {"box list", R"({"ret":0,"data":[{"name":"B1","status":1,"online_status":0},"x",
                      {"name":"B2","status":2.5,"online_status":1}]})",
       R"(listed: B1 1 0; skip "x"; B2 2.5 1)"},
      {"box list", R"({"ret":0,"data":[{"name":"B1","status":1,"online_status":1},
                      {"name":"B2","status":"x","online_status":1},{"name":7}]})",
       "listed: B1 1 1; raises " + wrong(kStr, kNum, "status") + "; raises " + wrong(kNum, kStr, "name")},
      {"box list", R"({"ret":0,"data":[{"status":"x","online_status":"y"}]})",
       "listed: raises " + wrong("nil", kStr, "name")},
      {"box list", R"({"ret":0,"data":[{"name":"B","status":1,"online_status":null}]})",
       "listed: raises " + wrong("nil", kNum, "online_status")},
      {"box list", R"({"ret":0,"data":[]})", "listed: "},
      {"box list", R"({"ret":1,"data":"x"})", "not listed"},
      {"box list", R"({"ret":"0","data":[]})", "not listed"},
      {"box list", R"({"data":[]})", "not listed"},
      {"box list", "[]", "not listed"},
      {"box list", R"({"ret":0,"data":{}})", "RAISES " + wrong(kMap, kList, "data")},
      {"box list", R"({"ret":0})", "RAISES " + wrong("nil", kList, "data")},
      // a box's configuration: three parts, each with its own failure
      {"box config", kFullConfig.c_str(),
       "hosts in=in:80,in:443 out=out:8080,out:8443 pv=pv:80,pv:9443 | binary in=in:9000 out=sig:9000 "
       "pv=pv:9001 | udp [10.0.0.1|10.0.0.2]:10000"},
      {"box config", R"({"data":{}})", "hosts in=, out=, pv=, | binary in= out= pv= | udp []:"},
      {"box config",
       R"({"data":{"/box/base/domain_name_inner":"in","/box/base/http_port":"80",
                  "/box/base/tcp_singal_channel_addr_inner":5,"/box/base/ip":"1.1.1.1"}})",
       "hosts in=in:80,in: out=, pv=, | binary raises " + wrong(kNum, kStr, "/box/base/tcp_singal_channel_addr_inner") +
           " | udp [1.1.1.1]:"},
      {"box config", R"({"data":{"/box/base/https_port":1,"/box/base/http_outer_port":2,"/box/base/ip":"a"}})",
       "hosts raises " + wrong(kNum, kStr, "/box/base/http_outer_port") + " | binary in= out= pv= | udp [a]:"},
      {"box config", R"({"data":{"/box/base/domain_name_private":null,"/box/mcu/binary_port":true}})",
       "hosts raises " + wrong("nil", kStr, "/box/base/domain_name_private") + " | binary raises " +
           wrong("nil", kStr, "/box/base/domain_name_private") + " | udp []:"},
      {"box config", R"({"data":{"/box/mcu/binary_outer_port":[],"/box/mcu/udp_port":{},"/box/base/ip":7}})",
       "hosts in=, out=, pv=, | binary raises " + wrong(kList, kStr, "/box/mcu/binary_outer_port") +
           " | udp raises " + wrong(kNum, kStr, "/box/base/ip")},
      {"box config", R"({"data":{"/box/mcu/udp_port":5}})",
       "hosts in=, out=, pv=, | binary in= out= pv= | udp raises " + wrong(kNum, kStr, "/box/mcu/udp_port")},
      {"box config", R"({"data":"x"})", "RAISES " + wrong(kStr, kMap, "data")},
      {"box config", "not json", "RAISES " + wrong("nil", kMap, "data")},
      // a service's status
      {"service", R"({"ret":0})", "up db none redis none"},
      {"service", R"({"ret":-1,"sqlStatus":"bad"})", "down db none redis none"},
      {"service", R"({"ret":2.5,"sqlStatus":false,"redisStatus":true})", "up db false redis true"},
      {"service", R"({"ret":"0"})", "RAISES " + wrong(kStr, kNum, "ret")},
      {"service", R"({})", "RAISES " + wrong("nil", kNum, "ret")},
      {"service", R"({"ret":0,"sqlStatus":null})", "RAISES " + wrong("nil", kBool, "sqlStatus")},
      {"service", R"({"ret":0,"sqlStatus":1,"redisStatus":"x"})", "RAISES " + wrong(kNum, kBool, "sqlStatus")},
      {"service", R"({"ret":0,"redisStatus":"x"})", "RAISES " + wrong(kStr, kBool, "redisStatus")},
      // the five service ports: cut toward zero, held within 64 bits
      {"ports", R"({"box_lapis_port":8080,"udp_port":10000.9,"web_port":-3.5,"websocket_port":8443,"binary_port":1e30})",
       "8080 10000 -3 8443 9223372036854775807"},
      {"ports", R"({"box_lapis_port":true,"udp_port":"x"})", "RAISES " + wrong(kBool, kNum, "box_lapis_port")},
      {"ports", R"({"box_lapis_port":1,"udp_port":"x","web_port":null})", "RAISES " + wrong(kStr, kNum, "udp_port")},
      {"ports", R"({"box_lapis_port":1,"udp_port":2,"web_port":3,"websocket_port":4})",
       "RAISES " + wrong("nil", kNum, "binary_port")},
      {"ports", "[]", "RAISES " + wrong("nil", kNum, "box_lapis_port")},
      // the listen report: entries in report order, each with its own failure
      {"listen",
       R"({"ret":0,"box_lapis_port":{"port":null,"listen_status":true},"websocket_port":{"listen_status":true},
           "binary_port":"x","web_port":{"port":443,"listen_status":false},
           "udp_port":{"port":"10000","listen_status":true}})",
       "listed: udp_port 10000 listening; web_port 443 not listening; websocket_port <nil> listening; "
       "box_lapis_port <nil> listening"},
      {"listen",
       R"({"ret":0,"udp_port":{"port":"1","listen_status":true},"web_port":{"port":"2","listen_status":"yes"},
           "binary_port":{"port":"3"}})",
       "listed: udp_port 1 listening; raises " + wrong(kStr, kBool, "listen_status") + "; raises " +
           wrong("nil", kBool, "listen_status")},
      {"listen", R"({"ret":1,"udp_port":{"port":"1","listen_status":"x"}})", "not listed"},
      {"listen", R"({"ret":"0"})", "RAISES " + wrong(kStr, kNum, "ret")},
      {"listen", "not json", "RAISES " + wrong("nil", kNum, "ret")},
      // the network addresses: the elements before one that is not text
      {"addresses", R"({"ret":0,"data":{"/box/base/ip":["10.0.0.5","10.0.0.6"]}})", "listed: [10.0.0.5 10.0.0.6]"},
      {"addresses", R"({"ret":0,"data":{"/box/base/ip":["a",7,"b"]}})",
       "listed: [a] then raises interface conversion: interface {} is float64, not string (element of "
       "\"/box/base/ip\")"},
      {"addresses", R"({"ret":0,"data":{"/box/base/ip":[]}})", "listed: []"},
      {"addresses", R"({"ret":null})", "not listed"},
      {"addresses", R"({})", "not listed"},
      {"addresses", R"({"ret":3,"data":"x"})", "not listed"},
      {"addresses", R"({"ret":"0"})", "RAISES " + wrong(kStr, kNum, "ret")},
      {"addresses", R"({"ret":0})", "RAISES " + wrong("nil", kMap, "data")},
      {"addresses", R"({"ret":0,"data":{"/box/base/ip":"a,b"}})", "RAISES " + wrong(kStr, kList, "/box/base/ip")},
      // the room server discovery
      {"token", R"({"token":"t1"})", "token t1"},
      {"token", R"({})", "no token"},
      {"token", R"({"token":null})", "no token"},
      {"token", "not json", "no token"},
      {"token", R"({"token":5})", "raises " + wrong(kNum, kStr, "token")},
      {"server info", R"({"room_server":{"protocol":"wss","uri":"wss://r:443"}})", "room wss wss://r:443"},
      {"server info", R"({})", "no room server"},
      {"server info", R"({"room_server":null})", "no room server"},
      {"server info", R"({"room_server":"x"})", "RAISES " + wrong(kStr, kMap, "room_server")},
      {"server info", R"({"room_server":{"protocol":1,"uri":2}})", "RAISES " + wrong(kNum, kStr, "protocol")},
      {"server info", R"({"room_server":{"protocol":"wss"}})", "RAISES " + wrong("nil", kStr, "uri")},
  };
  // EXPECT and not ASSERT, so one wrong case does not hide the rest. The decoder and body are
  // printed because a failure's line is the same for every case.
  for (const auto& c : cases) EXPECT_EQ(decoded(c.decoder, c.body), c.want) << c.decoder << ": " << c.body;
}

// A kept failure is raised where the piece is read, as a Failure with the
// message reading it gave, from a copy of the value as well.
TEST(Answers, AKeptFailureIsRaisedWhereThePieceIsRead) {
  // The false value stands at the outer binary host, a member the hosts part does not read, so one
  // part fails and its neighbour does not.
  const Json answer = Json::parse(R"({"data":{"/box/base/tcp_singal_channel_addr":false}})");
  BoxConfig copy;
  {
    const BoxConfig config = decodeBoxConfig(&answer);
    // config is gone when the block ends, so the copy must hold the failure's message itself and
    // not refer back to config.
    copy = config;
  }
  // No outer domain was given, so the host is empty, and reading it must not raise: the failure
  // belongs to the binary part alone.
  EXPECT_EQ(copy.hosts.get().outer.http, "");
  try {
    // The value is dropped, since only the raise counts; ADD_FAILURE is reached only when get()
    // returns normally.
    copy.binary.get();
    ADD_FAILURE() << "the binary addresses did not raise";
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), wrong(kBool, kStr, "/box/base/tcp_singal_channel_addr"));
  }
}

}  // namespace
}  // namespace vantor::api
