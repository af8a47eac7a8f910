#include "check_model/check_http.h"

#include "config/config.h"
#include "log/log.h"
#include "platform/console.h"
#include "platform/http.h"
#include "support/decode.h"
#include "support/mask.h"

namespace vantor::check_model {

using config::ServerConfig;
using log::Release;
using support::Arg;

FetchResult HttpsClientGet(const std::string& url) {
  platform::HttpClient client({platform::HttpProfile::BoxTls, ServerConfig.IsCertified, 0, 0});
  auto rsp = client.get(url);
  FetchResult out;
  if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
    Release("url:%v, clientGet err:%v", url, Arg::error(rsp.error));
    out.error = rsp.error;
    return out;
  }
  if (rsp.status != 200) Release("url:%v, status:%v", url, rsp.statusLine);
  if (rsp.outcome == platform::HttpOutcome::BodyReadFailed) {
    Release("url:%v, respBody err:%v", url, Arg::error(rsp.error));
    out.error = rsp.error;
    return out;
  }
  out.object = support::decodeObject(rsp.body);
  return out;
}

std::pair<bool, bool> CheckHttpOrHttps(const std::string& httpHost, const std::string& httpsHost) {
  bool httpCheckRet = false;
  if (!httpHost.empty()) {
    auto rsp = platform::HttpClient::shared().get(httpHost);
    if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
      Release("CheckHttpOrHttps host = %v faild err = %v", httpHost, Arg::error(rsp.error));
    } else {
      if (rsp.outcome == platform::HttpOutcome::BodyReadFailed)
        Release("CheckHttpOrHttps http rsp body %+v", Arg::error(rsp.error));
      httpCheckRet = true;  // any status is an answer
    }
  }
  bool httpsCheckRet = false;
  if (!httpsHost.empty()) {
    platform::HttpClient client({platform::HttpProfile::BoxTls, ServerConfig.IsCertified, 0, 0});
    Release("CheckHttpOrHttps host = %v", httpsHost);
    platform::HttpRequestOptions opts;
    opts.headOnly = true;  // the head is the answer; the body may never come
    auto rsp = client.get(httpsHost, opts);
    if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
      Release("CheckHttpOrHttps host = %v faild err = %v", httpsHost, Arg::error(rsp.error));
    } else {
      httpsCheckRet = true;
    }
  }
  Release("CheckHttpOrHttps httpCheckRet = %v httpsCheckRet = %v", httpCheckRet, httpsCheckRet);
  return {httpCheckRet, httpsCheckRet};
}

bool CheckRestApi() {
  std::string url = ServerConfig.HttpHost + "/box/detect/check";
  platform::HttpRequestOptions opts;
  opts.bodyOnlyForStatus = 200;  // any other status is the verdict; its body is never looked at
  auto rsp = platform::HttpClient::shared().get(url, opts);
  if (rsp.outcome == platform::HttpOutcome::RequestFailed) {
    Release("CheckRestApi faild err = %v", Arg::error(rsp.error));
    return false;
  }
  if (rsp.status == 200) {
    Release("CheckRestApi body:%v", rsp.body);  // a read error keeps what was read
    return true;
  }
  Release("CheckRestApi faild, status:%v", rsp.statusLine);
  return false;
}

std::optional<std::string> GetServiceLinstenPort() {
  auto r = HttpsClientGet(ServerConfig.HttpHost + "/box/detect/service_all_port");
  if (r.error) return std::string("获取服务端口失败！！！");
  const Json* obj = r.object ? &*r.object : nullptr;
  auto& ports = config::ServiceAllPort;
  // stored one by one: a bad key keeps the ones read before it
  ports.Box_lapis_port = support::truncateToInt64(support::requireNumber(obj, "box_lapis_port"));
  ports.Udp_port = support::truncateToInt64(support::requireNumber(obj, "udp_port"));
  ports.Web_port = support::truncateToInt64(support::requireNumber(obj, "web_port"));
  ports.Websocket_port = support::truncateToInt64(support::requireNumber(obj, "websocket_port"));
  ports.Binary_port = support::truncateToInt64(support::requireNumber(obj, "binary_port"));
  return std::nullopt;
}

void PrintServicePortInfos() {
  auto r = HttpsClientGet(ServerConfig.HttpsHost + "/box/detect/detect_service_port_all");
  if (r.error) return;
  const Json* obj = r.object ? &*r.object : nullptr;
  double ret = support::requireNumber(obj, "ret");
  if (ret != 0) {
    platform::printLine("端口状态检测失败,请检查mcu服务是否启动。");
    return;
  }
  for (const char* name : {"udp_port", "web_port", "binary_port", "websocket_port", "box_lapis_port"})
    GetPortListenStatus(*obj, name);
}

std::string portLine(const std::string& name, const Json* port, bool listening) {
  // A port that is not text shows as its natural value (10000, true, <nil>).
  std::string portText = port ? support::formatJson(*port) : "<nil>";
  return name + "\t\t端口: " + portText + "\t状态：" + config::GetResult(listening);
}

void GetPortListenStatus(const Json& data, const std::string& name) {
  auto it = data.find(name);
  if (it == data.end() || !it->is_object()) return;
  const Json& entry = *it;
  auto p = entry.find("port");
  const Json* port = p == entry.end() ? nullptr : &*p;
  bool listening = support::requireBool(&entry, "listen_status");
  platform::printLine(portLine(name, port, listening));
}

std::tuple<bool, bool, std::string> GetSessionByAccessKey() {
  auto [httpCheckRet, httpsCheckRet] = CheckHttpOrHttps(ServerConfig.HttpHost, ServerConfig.HttpsHost);
  if (!httpsCheckRet) return {httpCheckRet, httpsCheckRet, ""};
  std::string url = ServerConfig.HttpsHost + "/sdkapi/v2/app/get_session_id?access_key=" + ServerConfig.AccessKey +
                    "&secret_key=" + ServerConfig.SecretKey;
  auto r = HttpsClientGet(url);
  if (r.error) {
    // the message repeats the URL: the console filter hides the secret key in it
    platform::printOperands({"GetSessionByAccessKey faild err = ", *r.error});
    Release("GetSessionByAccessKey faild err = %v", Arg::error(r.error));
    return {httpCheckRet, httpsCheckRet, ""};
  }
  const Json* obj = r.object ? &*r.object : nullptr;
  const Json* ret = support::member(obj, "ret");
  if (ret && ret->is_number() && ret->get<double>() == 0) {
    std::string session = support::requireString(obj, "session_id");
    support::rememberSecret(session);
    return {httpCheckRet, httpsCheckRet, session};
  }
  const Json* msg = support::member(obj, "msg");
  Arg retArg = ret ? Arg::ref(*ret) : Arg();
  Arg msgArg = msg ? Arg::ref(*msg) : Arg();
  platform::printOperands(
      {"GetSessionByAccessKey faild ret = ", support::formatValue(retArg), " msg =", support::formatValue(msgArg)});
  Release("GetSessionByAccessKey faild ret = %v msg = %s", retArg, msgArg);
  return {httpCheckRet, httpsCheckRet, ""};
}

}  // namespace vantor::check_model
