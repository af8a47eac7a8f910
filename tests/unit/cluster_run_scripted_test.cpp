// A cluster run end to end over a scripted network: --box picks the last
// box of the list, whose probes (three WebSocket echoes and binary echoes,
// each with its reader, and a UDP echo) end at once. Every one of its
// checks is in the run's results, in report order, whatever its readers
// still hold when the run ends; the boxes not picked have only their rows.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "os/console.h"
#include "results/run_tree.h"
#include "run/background.h"
#include "run/runs.h"
#include "scripted_network.h"
#include "util/text.h"

namespace vantor::run {
namespace {

using test_support::ScriptedNetwork;
using test_support::TcpScript;
using test_support::UdpScript;
using test_support::WsScript;

net::HttpResponse json(const std::string& body) {
  net::HttpResponse r;
  r.outcome = net::HttpOutcome::Ok;
  r.status = 200;
  r.statusLine = "200 OK";
  r.body = body;
  return r;
}

TEST(ClusterRunScripted, TheBoxPickedLastHasEveryCheckInOrder) {
  ScriptedNetwork network;
  const std::string mgmt = "https://mgmt:443";
  network.answers[mgmt] = json("cluster");
  network.answers[mgmt + "/sdkapi/v2/app/get_session_id?access_key=ak&secret_key=sk"] =
      json(R"({"ret":0,"session_id":"s1"})");
  network.answers[mgmt + "/cluster/box/get?session_id=s1&site_id=1"] = json(
      R"({"ret":0,"data":[{"name":"B1","status":1,"online_status":1},{"name":"B2","status":1,"online_status":0},)"
      R"({"name":"B3","status":1,"online_status":1}]})");
  network.answers[mgmt + "/cluster/box/get_config?session_id=s1&box_code=B3"] = json(
      R"({"ret":0,"data":{"/box/base/domain_name_inner":"b3","/box/base/domain_name":"b3",)"
      R"("/box/base/http_port":"80","/box/base/https_port":"443","/box/mcu/binary_port":"9000",)"
      R"("/box/mcu/binary_outer_port":"9000","/box/base/ip":"10.0.0.3","/box/mcu/udp_port":"10000"}})");
  for (const char* host : {"http://b3:80", "https://b3:443"}) network.answers[host] = json("box");
  for (const char* service : {"rtsp", "live", "mqtt", "lapis", "mcu", "link", "sip", "rtmp", "h323", "media_mixer",
                              "video_transfer", "stream_importer", "stream_exporter", "tms_transfer"})
    network.answers[std::string("http://b3:80/box/detect/check_service?service=") + service] = json(R"({"ret":0})");
  network.ws["b3:443"] = WsScript{};  // the dial goes through
  network.tcp["b3:9000"] = TcpScript{.reads = {std::string("\x00\x07", 2) + "qorecho"}};
  network.udp["10.0.0.3:10000"] = UdpScript{.reply = "qorecho"};

  std::mutex m;
  std::string console;
  auto tree = std::make_shared<results::RunTree>([&](std::string_view text) {
    std::lock_guard lock(m);
    console += text;
  });
  config::ServerConfigRecord c;
  c.IsCluster = true;
  c.HttpsHost = mgmt;
  c.AccessKey = "ak";
  c.SecretKey = "sk";
  RunOptions options;
  options.boxes = {"B3"};
  options.net = test_support::scriptedNet(network);
  std::vector<std::string> unknown;
  {
    os::SinkScope scope(tree->root());
    unknown = CheckClusterInfo(c, options);
    // as the program does before its end: what readers still hold goes out
    awaitReportOut(std::chrono::seconds(5));
  }
  EXPECT_TRUE(unknown.empty());
  const results::RunResults results = tree->results();

  // B3's checks, in report order: sixteen services, its hosts (private
  // ones not configured: not run), then every probe, readers and all
  std::string got;
  for (const auto& r : results.checks)
    if (r.box == "B3")
      got += r.section + " " + r.label + (r.verdict == results::Verdict::Passed ? "" : " (not passed)") + "\n";
  std::string expected;
  for (const char* service : {"rtsp", "live", "mqtt", "lapis", "mcu", "link", "sip", "rtsp", "rtmp", "h323", "live",
                              "media_mixer", "video_transfer", "stream_importer", "stream_exporter", "tms_transfer"})
    expected += std::string("services ") + service + "\n";
  expected +=
      "hosts http inner\nhosts https inner\nhosts http outer\nhosts https outer\n"
      "hosts http private (not passed)\nhosts https private (not passed)\n"
      "addresses websocket 内网\naddresses websocket 公网\naddresses websocket 专网\n"
      "addresses binary 内网\naddresses binary 外网\n"
      // no private binary address: its probe is not run
      "addresses binary 专网 (not passed)\n"
      "addresses udp\n";
  EXPECT_EQ(got, expected);
  // B1 and B2: their rows in the box list and nothing else
  for (const auto& r : results.checks) EXPECT_TRUE(r.box != "B1" && r.box != "B2") << r.box << " " << r.label;
  // nothing of B1 or B2 was asked for beyond the list
  for (const auto& asked : network.asked()) EXPECT_EQ(asked.find("box_code=B1"), std::string::npos) << asked;
  // the console: the list, then B3's section, all of it once the readers
  // that still hold their probes' places have ended
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(m);
      if (console.find("udp地址: ") != std::string::npos) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(m);
  EXPECT_LT(console.find("挂载box信息:"), console.find("box 服务状态: B3")) << console;
  EXPECT_NE(console.find("udp地址: 10.0.0.3:10000 : 正常"), std::string::npos) << console;
}

}  // namespace
}  // namespace vantor::run
