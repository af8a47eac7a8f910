#include "report/console_report.h"

#include "os/console.h"
#include "results/check_records.h"
#include "results/records.h"

namespace vantor::report {

using os::printLine;

std::string GetResult(bool ret) { return ret ? "正常" : "不通"; }
std::string GetStatus(double ret) { return ret == 0 ? "离线" : "正常"; }

using os::printOperands;

namespace {

const std::string kSeparator(73, '-');

// The console's word for a probe's address class.
std::string classWord(const Probe& p) {
  switch (p.netClass) {
    case results::NetClass::None: return "";
    case results::NetClass::Inner: return "内网";
    case results::NetClass::Outer: return p.kind == Probe::WebSocket ? "公网" : "外网";
    case results::NetClass::Private: return "专网";
  }
  return "";
}

std::string probeLabel(const Probe& p) {
  return std::string(p.kind == Probe::WebSocket ? "websocket" : "binary") + classWord(p) + "地址: ";
}

results::ProbeKind kindOf(const Probe& p) {
  return p.kind == Probe::WebSocket ? results::ProbeKind::WebSocket : results::ProbeKind::Binary;
}

using results::FailureKind;

}  // namespace

void boxHosts(const CheckResult& http, const CheckResult& https) {
  results::enterSection("hosts");
  checkLine("Http host\t\t状态:" + GetResult(http.ok), results::hostRecord(false, http));
  checkLine("Https host\t\t状态:" + GetResult(https.ok), results::hostRecord(true, https));
}

void restApiDown(const CheckResult& restApi) { checkLine("lapis\t\t\t状态:不通", results::restApiRecord(restApi)); }

void section(Section s) {
  printLine(kSeparator);
  switch (s) {
    case Section::Services:
      printLine("box服务状态:");
      results::enterSection("services");
      break;
    case Section::Ports:
      printLine("box端口监听状态:");
      results::enterSection("ports");
      break;
    case Section::Addresses:
      printLine("box信令及媒体地址状态:");
      results::enterSection("addresses");
      break;
  }
}

std::string serviceLine(const results::ServiceStatus& s) {
  std::string line = s.name + (s.name.find('_') == std::string::npos ? "\t\t\t状态:" : "\t\t状态:");
  if (!s.up) return line + "不通";
  line += "正常";
  if (s.database) line += ",\t数据库连接:" + GetResult(*s.database);
  if (s.redis) line += ",\tredis连接:" + GetResult(*s.redis);
  return line;
}

void service(const results::ServiceStatus& s) { checkLines(serviceLine(s), results::serviceRecords(s)); }

void portFetchFailed(const std::string& detail) {
  checkLine("获取服务端口失败！！！", results::servicePortsFailed(detail));
}

void portReportFailed() {
  checkLine("端口状态检测失败,请检查mcu服务是否启动。", results::listenReportFailed());
}

std::string portLine(const results::PortStatus& p) {
  return p.name + "\t\t端口: " + p.port + "\t状态：" + GetResult(p.listening);
}

void port(const results::PortStatus& p) { checkLine(portLine(p), results::portRecord(p)); }

void connecting(const std::string& url) { printOperands({"connecting to ", url}); }

std::string dialFailedLine(const Probe& p, const std::string& shown, const CheckResult& r) {
  if (p.kind == Probe::Binary) return probeLabel(p) + shown + " : 不通";
  const bool outOfDate = results::certificateOutOfDate(r.kind);
  return probeLabel(p) + shown + (outOfDate ? " 不通(证书无效)" : " 不通");
}

void dialFailed(const Probe& p, const std::string& shown, const CheckResult& r) {
  checkLine(dialFailedLine(p, shown, r), results::probeRecord(kindOf(p), p.netClass, shown, r));
}

void established(const Probe& p, const std::string& what) {
  printLine(std::string(p.kind == Probe::WebSocket ? "websocket" : "binary") + "连接建成功: " + what);
}

// A discovered WebSocket address is labelled "Websocket地址: " without its flag, while the record
// keeps the flag through probeName. NoReply and ReadFailed add that reading the data failed; other
// failures end in the plain verdict.
std::string echoLine(const Probe& p, const std::string& where, const CheckResult& r) {
  const std::string head =
      (p.kind == Probe::WebSocket && p.discovered ? std::string("Websocket地址: ") : probeLabel(p)) + where;
  if (r.ok) return head + " : 正常";
  if (r.kind == FailureKind::NoReply || r.kind == FailureKind::ReadFailed) return head + " : 不通(读取数据失败)";
  return head + " : 不通";
}

void echo(const Probe& p, const std::string& where, const CheckResult& r) {
  checkLine(echoLine(p, where, r), results::probeRecord(kindOf(p), p.netClass, where, r));
}

void noAddress(const Probe& p) { checkLine(probeLabel(p) + " 无", results::noProbeAddress(kindOf(p), p.netClass)); }

void notDiscovered(const std::string& what) {
  silentCheck(results::notDiscovered(what));
}

void addressesOfBox() { results::enterSection("addresses"); }

void holdEnded(const std::string& signalName) {
  if (signalName.empty())
    printLine("远端关闭连接");
  else
    signalReceived(signalName);
}

void signalReceived(const std::string& signalName) { printOperands({"接受到来自系统的信号：", signalName}); }

void taskFailed(const std::string& what) { printOperands({"error = ", what}); }

// The report:: prefix is required in these overrides: inside the class the member name hides the
// free function, and an unqualified connecting(url) would call itself without end.
void ProbeLines::connecting(const std::string& url) { report::connecting(url); }
void ProbeLines::dialFailed(const CheckResult& r) { report::dialFailed(p_, r.address, r); }
void ProbeLines::established() { report::established(p_, establishedWhat_); }
// The binary reader's own line when the reply cannot be read, ahead of the verdict.
void ProbeLines::readerFailed(const CheckResult& r) { printLine(probeLabel(p_) + r.address + " : 不通"); }
// An empty where_ means no address was fixed when the object was built, so the line names the one
// in the result.
void ProbeLines::verdict(const CheckResult& r) { echo(p_, where_.empty() ? r.address : where_, r); }
void ProbeLines::holdEnded(const std::string& signalName) { report::holdEnded(signalName); }
void ProbeLines::taskFailed(const std::string& what) { report::taskFailed(what); }

void udp(const CheckResult& r) {
  checkLine("udp地址: " + r.address + (r.ok ? " : 正常" : " : 不通"), results::udpRecord(r));
}
void UdpLines::verdict(const CheckResult& r) { udp(r); }
void UdpLines::taskFailed(const std::string& what) { report::taskFailed(what); }

void clusterHosts(const CheckResult& http, const CheckResult& https) {
  results::enterSection("cluster");
  printLine("集群端口状态:");
  checkLine("Http : " + http.address + "\t\t状态:" + GetResult(http.ok), results::clusterHostRecord(false, http));
  checkLine("Https: " + https.address + "\t\t状态:" + GetResult(https.ok), results::clusterHostRecord(true, https));
  printLine("");
}

void sessionFailed(const probes::Session& s) {
  // the message repeats the URL: the console filter hides the secret key in it
  results::enterSection("cluster");
  if (s.requestError)
    checkLine("GetSessionByAccessKey faild err =  " + *s.requestError,
              results::sessionRequestFailed(*s.requestError));
  if (s.refusal)
    checkLine("GetSessionByAccessKey faild ret =  " + s.refusal->first + "  msg = " + s.refusal->second,
              results::sessionRefused(s.refusal->first, s.refusal->second));
}

void boxListHeading() {
  printLine(kSeparator);
  printLine("挂载box信息:");
  results::enterSection("boxes");
}

void boxListFailed(const std::string& detail) { silentCheck(results::boxListFailed(detail)); }

void boxListed(const std::string& name, double status, double online) {
  results::BoxRecord box{name, status != 0, online != 0};
  boxRecord(box);
  const std::string line = "box编号: " + name + "   注册状态: " + GetStatus(status) +
                           "          集群探测实际状态: " + GetStatus(online);
  checkLine(line, results::listedBoxRecord(box));
}

void boxSeparator(const std::string& boxCode) {
  printLine(kSeparator);
  results::enterBox(boxCode, "services");
}

void boxConfigFailed(const std::string& boxCode, const std::string& detail) {
  results::enterBox(boxCode, "configuration");
  silentCheck(results::boxConfigFailed(detail));
}

void boxServicesHeading(const std::string& boxCode) { printOperands({"box 服务状态:", boxCode}); }

void boxPortsHeading(const std::string& boxCode) {
  printOperands({"box 端口状态: ", boxCode});
  results::enterSection("hosts");
}

std::string boxHostLine(HostClass c, bool https, const CheckResult& r) {
  // The labels of a present outer or private http address read "网网".
  struct Labels {
    const char* present;
    const char* empty;
  };
  static const Labels http[] = {{"http  内网地址:", "http  内网地址:"},
                                {"http  公网网地址:", "http  公网地址:"},
                                {"http  专网网地址:", "http  专网地址:"}};
  static const Labels secure[] = {{"https 内网地址:", "https 内网地址:"},
                                  {"https 公网地址:", "https 公网地址:"},
                                  {"https 专网地址:", "https 专网地址:"}};
  const Labels& l = (https ? secure : http)[static_cast<int>(c) - 1];
  if (r.address.empty()) return std::string(l.empty) + " 无";
  return std::string(l.present) + " " + r.address + "   状态:  " + GetResult(r.ok);
}

void boxHost(HostClass c, bool https, const CheckResult& r) {
  checkLine(boxHostLine(c, https, r), results::boxHostRecord(c, https, r));
}

}  // namespace vantor::report
