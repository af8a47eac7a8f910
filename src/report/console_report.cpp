#include "report/console_report.h"

#include "config/config.h"
#include "platform/console.h"

namespace vantor::report {

using config::GetResult;
using platform::printLine;
using platform::printOperands;

namespace {

const std::string kSeparator(73, '-');

std::string probeLabel(const Probe& p) {
  return std::string(p.kind == Probe::WebSocket ? "websocket" : "binary") + p.flag + "地址: ";
}

}  // namespace

void boxHosts(const CheckResult& http, const CheckResult& https) {
  printLine("Http host\t\t状态:" + GetResult(http.ok));
  printLine("Https host\t\t状态:" + GetResult(https.ok));
}

void restApiDown() { printLine("lapis\t\t\t状态:不通"); }

void section(Section s) {
  printLine(kSeparator);
  switch (s) {
    case Section::Services:
      printLine("box服务状态:");
      break;
    case Section::Ports:
      printLine("box端口监听状态:");
      break;
    case Section::Addresses:
      printLine("box信令及媒体地址状态:");
      break;
  }
}

std::string serviceLine(const check_model::ServiceStatus& s) {
  std::string line = s.name + (s.name.find('_') == std::string::npos ? "\t\t\t状态:" : "\t\t状态:");
  if (!s.up) return line + "不通";
  line += "正常";
  if (s.database) line += ",\t数据库连接:" + GetResult(*s.database);
  if (s.redis) line += ",\tredis连接:" + GetResult(*s.redis);
  return line;
}

void service(const check_model::ServiceStatus& s) { printLine(serviceLine(s)); }

void portFetchFailed() { printLine("获取服务端口失败！！！"); }

void portReportFailed() { printLine("端口状态检测失败,请检查mcu服务是否启动。"); }

std::string portLine(const check_model::PortStatus& p) {
  return p.name + "\t\t端口: " + p.port + "\t状态：" + GetResult(p.listening);
}

void port(const check_model::PortStatus& p) { printLine(portLine(p)); }

void connecting(const std::string& url) { printOperands({"connecting to ", url}); }

std::string dialFailedLine(const Probe& p, const std::string& shown, const CheckResult& r) {
  if (p.kind == Probe::Binary) return probeLabel(p) + shown + " : 不通";
  const bool outOfDate = r.kind == check_model::FailureKind::CertificateOutOfDate;
  return probeLabel(p) + shown + (outOfDate ? " 不通(证书无效)" : " 不通");
}

void dialFailed(const Probe& p, const std::string& shown, const CheckResult& r) {
  printLine(dialFailedLine(p, shown, r));
}

void established(const Probe& p, const std::string& what) {
  printLine(std::string(p.kind == Probe::WebSocket ? "websocket" : "binary") + "连接建成功: " + what);
}

std::string echoLine(const Probe& p, const std::string& where, const CheckResult& r) {
  const std::string head =
      (p.kind == Probe::WebSocket && p.discovered ? std::string("Websocket地址: ") : probeLabel(p)) + where;
  using check_model::FailureKind;
  if (r.ok) return head + " : 正常";
  if (r.kind == FailureKind::NoReply || r.kind == FailureKind::ReadFailed) return head + " : 不通(读取数据失败)";
  return head + " : 不通";
}

void echo(const Probe& p, const std::string& where, const CheckResult& r) { printLine(echoLine(p, where, r)); }

void noAddress(const Probe& p) { printOperands({probeLabel(p), "无"}); }

void holdEnded(const std::string& signalName) {
  if (signalName.empty())
    printLine("远端关闭连接");
  else
    signalReceived(signalName);
}

void signalReceived(const std::string& signalName) { printOperands({"接受到来自系统的信号：", signalName}); }

void taskFailed(const std::string& what) { printOperands({"error = ", what}); }

void ProbeLines::connecting(const std::string& url) { report::connecting(url); }
void ProbeLines::dialFailed(const CheckResult& r) { report::dialFailed(p_, r.address, r); }
void ProbeLines::established() { report::established(p_, establishedWhat_); }
// The binary reader's own line when the reply cannot be read, ahead of the verdict.
void ProbeLines::readerFailed(const CheckResult& r) { printLine(probeLabel(p_) + r.address + " : 不通"); }
void ProbeLines::verdict(const CheckResult& r) { echo(p_, where_.empty() ? r.address : where_, r); }
void ProbeLines::holdEnded(const std::string& signalName) { report::holdEnded(signalName); }
void ProbeLines::taskFailed(const std::string& what) { report::taskFailed(what); }

void udp(const CheckResult& r) { printLine("udp地址: " + r.address + (r.ok ? " : 正常" : " : 不通")); }
void UdpLines::verdict(const CheckResult& r) { udp(r); }
void UdpLines::taskFailed(const std::string& what) { report::taskFailed(what); }

void clusterHosts(const CheckResult& http, const CheckResult& https) {
  printLine("集群端口状态:");
  printLine("Http : " + http.address + "\t\t状态:" + GetResult(http.ok));
  printLine("Https: " + https.address + "\t\t状态:" + GetResult(https.ok));
  printLine("");
}

void sessionFailed(const check_model::Session& s) {
  // the message repeats the URL: the console filter hides the secret key in it
  if (s.requestError) printOperands({"GetSessionByAccessKey faild err = ", *s.requestError});
  if (s.refusal) printOperands({"GetSessionByAccessKey faild ret = ", s.refusal->first, " msg =", s.refusal->second});
}

void boxListHeading() {
  printLine(kSeparator);
  printLine("挂载box信息:");
}

void boxListed(const std::string& name, double status, double online) {
  printOperands({"box编号:", name, "  注册状态:", config::GetStatus(status), "         集群探测实际状态:",
                 config::GetStatus(online)});
}

void boxSeparator() { printLine(kSeparator); }

void boxServicesHeading(const std::string& boxCode) { printOperands({"box 服务状态:", boxCode}); }

void boxPortsHeading(const std::string& boxCode) { printOperands({"box 端口状态: ", boxCode}); }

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
  const Labels& l = (https ? secure : http)[static_cast<int>(c)];
  if (r.address.empty()) return std::string(l.empty) + " 无";
  return std::string(l.present) + " " + r.address + "   状态:  " + GetResult(r.ok);
}

void boxHost(HostClass c, bool https, const CheckResult& r) { printLine(boxHostLine(c, https, r)); }

}  // namespace vantor::report
