// What the run keeps of a WebSocket, binary or UDP probe is the result the
// probe told its report (its failed dial or its verdict), kept the moment it
// was told, with its line: one record per probe, none for what the probe
// does after its verdict (closing, reading to the end, logging).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/console.h"
#include "probes/connection_probes.h"
#include "report/console_report.h"
#include "results/run_tree.h"
#include "run/runs.h"
#include "scripted_network.h"

namespace vantor::probes {
namespace {

using namespace std::chrono_literals;
using net::NetFailure;
using results::CheckRecord;
using results::CheckResult;
using results::FailureKind;
using test_support::netError;
using test_support::ScriptedNetwork;
using test_support::scriptedNet;
using test_support::TcpScript;
using test_support::Then;
using test_support::UdpScript;
using test_support::WsScript;

// A run's tree with its console text at hand.
struct Tree {
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
  std::shared_ptr<std::string> console = std::make_shared<std::string>();
  std::shared_ptr<results::RunTree> tree =
      std::make_shared<results::RunTree>([m = m, console = console](std::string_view text) {
        std::lock_guard lock(*m);
        *console += text;
      });
  std::vector<CheckRecord> checks() const {
    const auto r = tree->results();
    return {r.checks.begin(), r.checks.end()};
  }
  std::string text() const {
    std::lock_guard lock(*m);
    return *console;
  }
};

// Hands every event to the report the run uses, and notes, once the report
// has it, what the probe told as its result and what the tree kept by then.
class Told : public results::ProbeEvents {
 public:
  Told(std::shared_ptr<results::ProbeEvents> report, const Tree& tree) : report_(std::move(report)), tree_(tree) {}
  void connecting(const std::string& url) override { report_->connecting(url); }
  void dialFailed(const CheckResult& r) override {
    report_->dialFailed(r);
    note(r);
  }
  void established() override { report_->established(); }
  void readerFailed(const CheckResult& r) override { report_->readerFailed(r); }
  void verdict(const CheckResult& r) override {
    report_->verdict(r);
    note(r);
  }
  void holdEnded(const std::string& name) override { report_->holdEnded(name); }
  void taskFailed(const std::string& what) override { report_->taskFailed(what); }

  std::vector<CheckResult> results;             // every result told
  std::vector<std::vector<CheckRecord>> kept;   // the tree's checks right after each
  std::vector<std::string> console;             // and the console by then

 private:
  void note(const CheckResult& r) {
    results.push_back(r);
    kept.push_back(tree_.checks());
    console.push_back(tree_.text());
  }
  std::shared_ptr<results::ProbeEvents> report_;
  const Tree& tree_;
};

// The record is the result told, field by field; `shown`: the address the
// line names.
void expectRecordOf(const CheckRecord& rec, const CheckResult& r, const std::string& label, const std::string& shown) {
  EXPECT_EQ(rec.label, label);
  EXPECT_EQ(rec.address, shown);
  EXPECT_EQ(rec.verdict, r.ok ? results::Verdict::Passed : results::Verdict::Failed);
  EXPECT_EQ(rec.kind, r.kind);
  EXPECT_EQ(rec.detail, r.detail);
  EXPECT_EQ(rec.elapsedMs, r.took.count());
  EXPECT_EQ(rec.certNotAfter, r.certNotAfter);
  EXPECT_EQ(rec.chainNotAfter, r.chainNotAfter);
}

// One told result, kept with its line when it was told, and nothing kept
// after it.
void expectKeptAsTold(const Told& told, const Tree& tree, const std::string& label, const std::string& shown,
                      const std::string& line) {
  ASSERT_EQ(told.results.size(), 1u);
  const CheckResult& r = told.results[0];
  ASSERT_EQ(told.kept[0].size(), 1u) << "no record when the result was told";
  expectRecordOf(told.kept[0][0], r, label, shown);
  EXPECT_EQ(told.kept[0][0].line, line);
  EXPECT_NE(told.console[0].find(line + "\n"), std::string::npos) << told.console[0];
  const auto after = tree.checks();
  ASSERT_EQ(after.size(), 1u);
  expectRecordOf(after[0], r, label, shown);
}

net::WsDialResult dialed(std::optional<long long> notAfter) {
  net::WsDialResult d;
  d.certNotAfter = notAfter;
  d.chainNotAfter = notAfter;
  return d;
}

TEST(ProbeRecords, AWebSocketProbeKeepsWhatItTold) {
  struct Case {
    const char* name;
    std::optional<WsScript> script;  // none: refused
    const char* shown;               // a failed dial's line names the URL dialled
    const char* line;
  };
  net::WsDialResult expired = dialed(1600000000);
  expired.error = netError(NetFailure::TlsExpired, "tls handshake: certificate verify failed: certificate has expired");
  const Case cases[] = {
      {"answers", WsScript{.dial = dialed(1800000000)}, "box:8443/gate/ws", "websocket地址: box:8443/gate/ws : 正常"},
      {"refused", std::nullopt, "wss://box:8443/gate/ws", "websocket地址: wss://box:8443/gate/ws 不通"},
      {"certificate expired", WsScript{.dial = expired}, "wss://box:8443/gate/ws",
       "websocket地址: wss://box:8443/gate/ws 不通(证书无效)"},
      {"send fails",
       WsScript{.dial = dialed(1800000000), .send = netError(NetFailure::PeerClosed, "write: broken pipe")},
       "box:8443/gate/ws", "websocket地址: box:8443/gate/ws : 不通"},
      {"silence", WsScript{.dial = dialed(1800000000), .replies = 0}, "box:8443/gate/ws",
       "websocket地址: box:8443/gate/ws : 不通(读取数据失败)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetwork network;
    if (c.script) network.ws["box:8443"] = *c.script;
    Net net = scriptedNet(network);
    net.echoWait = 30ms;
    Tree tree;
    const std::string where = "box:8443/gate/ws";
    auto told = std::make_shared<Told>(
        std::make_shared<report::ProbeLines>(report::Probe{report::Probe::WebSocket, results::NetClass::None, false}, where, where), tree);
    {
      os::SinkScope scope(tree.tree->root());
      CheckWebsocketConnectionByAddress(net, Settings{}, "box:8443", told);
    }
    expectKeptAsTold(*told, tree, "websocket", c.shown, c.line);
  }
}

TEST(ProbeRecords, ABinaryProbeKeepsWhatItTold) {
  const std::string reply = std::string("\x00\x07", 2) + "qorecho";
  struct Case {
    const char* name;
    std::optional<TcpScript> script;  // none: refused
    const char* line;
  };
  const Case cases[] = {
      {"answers", TcpScript{.reads = {reply}}, "binary地址: box:9000 : 正常"},
      {"refused", std::nullopt, "binary地址: box:9000 : 不通"},
      {"write fails", TcpScript{.write = netError(NetFailure::PeerClosed, "write: broken pipe")},
       "binary地址: box:9000 : 不通"},
      // the reader's own line follows the verdict: it is no record
      {"silence", TcpScript{}, "binary地址: box:9000 : 不通(读取数据失败)"},
      {"closes at once", TcpScript{.then = Then::Close}, "binary地址: box:9000 : 不通(读取数据失败)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetwork network;
    if (c.script) network.tcp["box:9000"] = *c.script;
    Net net = scriptedNet(network);
    net.echoWait = 30ms;
    Tree tree;
    auto told = std::make_shared<Told>(
        std::make_shared<report::ProbeLines>(report::Probe{report::Probe::Binary, results::NetClass::None, false}, "", "box:9000"), tree);
    {
      os::SinkScope scope(tree.tree->root());
      CheckBinaryConnectionByAddr(net, "box:9000", told);
    }
    expectKeptAsTold(*told, tree, "binary", "box:9000", c.line);
  }
}

TEST(ProbeRecords, AUdpProbeKeepsWhatItTold) {
  struct Case {
    const char* name;
    UdpScript script;
    const char* line;  // "": nothing told, nothing kept
  };
  const Case cases[] = {
      {"answers", UdpScript{.reply = "qorecho"}, "udp地址: 10.0.0.5:10000 : 正常"},
      {"cannot be opened", UdpScript{.open = netError(NetFailure::Resolve, "dial udp: lookup box: no such host")},
       "udp地址: 10.0.0.5:10000 : 不通"},
      {"silence", UdpScript{}, "udp地址: 10.0.0.5:10000 : 不通"},
      {"port unreachable", UdpScript{.receive = netError(NetFailure::Refused, "read: connection refused")},
       "udp地址: 10.0.0.5:10000 : 不通"},
      {"send fails", UdpScript{.send = netError(NetFailure::Unreachable, "write: network is unreachable")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNetwork network;
    network.udp["10.0.0.5:10000"] = c.script;
    Tree tree;
    auto told = std::make_shared<Told>(std::make_shared<report::UdpLines>(), tree);
    {
      os::SinkScope scope(tree.tree->root());
      sendUdpPing(scriptedNet(network), "10.0.0.5:10000", *told);
    }
    if (std::string(c.line).empty()) {
      EXPECT_TRUE(told->results.empty());
      EXPECT_TRUE(tree.checks().empty());
      continue;
    }
    expectKeptAsTold(*told, tree, "udp", "10.0.0.5:10000", c.line);
  }
}

// The box run's by-address probe keeps what the same probe tells over the
// same script: the run hands the probe the report that keeps it.
TEST(ProbeRecords, TheBoxRunKeepsWhatItsProbeTells) {
  struct Case {
    const char* name;
    const char* testType;
    std::function<void(ScriptedNetwork&)> script;
    const char* label;
    const char* shown;
  };
  net::WsDialResult expired = dialed(1600000000);
  expired.error = netError(NetFailure::TlsExpired, "tls handshake: certificate verify failed: certificate has expired");
  const Case cases[] = {
      {"websocket answers", "WEBSOCKET", [](ScriptedNetwork& n) { n.ws["box:8443"] = WsScript{.dial = dialed(1800000000)}; },
       "websocket", "box:8443/gate/ws"},
      {"websocket certificate expired", "WEBSOCKET", [&](ScriptedNetwork& n) { n.ws["box:8443"] = WsScript{.dial = expired}; },
       "websocket", "wss://box:8443/gate/ws"},
      {"binary silent", "BINARY", [](ScriptedNetwork& n) { n.tcp["box:9000"] = TcpScript{}; }, "binary", "box:9000"},
      {"binary refused", "BINARY", [](ScriptedNetwork&) {}, "binary", "box:9000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // what the probe tells on its own
    std::optional<CheckResult> alone;
    {
      ScriptedNetwork network;
      c.script(network);
      Net net = scriptedNet(network);
      net.echoWait = 30ms;
      Tree tree;
      auto told = std::make_shared<Told>(std::make_shared<results::ProbeEvents>(), tree);
      if (std::string(c.testType) == "WEBSOCKET")
        CheckWebsocketConnectionByAddress(net, Settings{}, "box:8443", told);
      else
        CheckBinaryConnectionByAddr(net, "box:9000", told);
      ASSERT_EQ(told->results.size(), 1u);
      alone = told->results[0];
    }
    // what the run keeps of it
    ScriptedNetwork network;
    c.script(network);
    config::ServerConfigRecord cfg;
    cfg.TestType = c.testType;
    cfg.Echo = true;
    cfg.WebSocket = "box:8443";
    cfg.Binary = "box:9000";
    run::RunOptions options;
    options.net = scriptedNet(network);
    options.net.echoWait = 30ms;
    Tree tree;
    {
      os::SinkScope scope(tree.tree->root());
      EXPECT_EQ(run::CheckBoxInfo(cfg, options), run::RunEnd::Done);
    }
    const auto checks = tree.checks();
    ASSERT_EQ(checks.size(), 1u);
    CheckResult expected = *alone;
    expected.took = std::chrono::milliseconds(checks[0].elapsedMs.value_or(-1));  // a clock of its own
    expectRecordOf(checks[0], expected, c.label, c.shown);
  }
}

}  // namespace
}  // namespace vantor::probes
