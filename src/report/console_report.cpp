#include "report/console_report.h"

#include "os/console.h"
#include "results/records.h"

namespace vantor::report {

using os::printLine;

std::string GetResult(bool ret) { return ret ? "正常" : "不通"; }
std::string GetStatus(double ret) { return ret == 0 ? "离线" : "正常"; }

using os::printOperands;

namespace {

const std::string kSeparator(73, '-');

std::string probeLabel(const Probe& p) {
  return std::string(p.kind == Probe::WebSocket ? "websocket" : "binary") + p.flag + "地址: ";
}

// What a probe's check is called in the machine-readable results.
std::string probeName(const Probe& p) {
  return std::string(p.kind == Probe::WebSocket ? "websocket" : "binary") + (p.flag.empty() ? "" : " " + p.flag);
}

using results::FailureKind;

results::CheckRecord failedRecord(const std::string& label, FailureKind kind, const std::string& detail,
                         const std::string& address = {}) {
  results::CheckRecord r;
  r.label = label;
  r.address = address;
  r.verdict = results::Verdict::Failed;
  r.kind = kind;
  r.detail = detail;
  return r;
}

results::CheckRecord notRunRecord(const std::string& label) {
  results::CheckRecord r;
  r.label = label;
  r.verdict = results::Verdict::NotRun;
  return r;
}

}  // namespace

void boxHosts(const CheckResult& http, const CheckResult& https) {
  results::enterSection("hosts");
  checkLine("Http host\t\t状态:" + GetResult(http.ok), recordOf("http host", http));
  checkLine("Https host\t\t状态:" + GetResult(https.ok), recordOf("https host", https));
}

void restApiDown(const CheckResult& restApi) { checkLine("lapis\t\t\t状态:不通", recordOf("rest api", restApi)); }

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

void service(const results::ServiceStatus& s) {
  std::vector<results::CheckRecord> checks;
  results::CheckRecord main;
  main.label = s.name;
  main.address = s.address;
  main.elapsedMs = s.took.count();
  if (!s.up) {
    main.verdict = results::Verdict::Failed;
    main.kind = s.kind == FailureKind::None ? FailureKind::Down : s.kind;
    main.detail = s.detail;
  }
  checks.push_back(main);
  if (s.up) {
    auto part = [&](const std::optional<bool>& status, const char* what) {
      if (!status) return;
      results::CheckRecord r;
      r.label = s.name + " " + what;
      r.address = s.address;
      if (!*status) {
        r.verdict = results::Verdict::Failed;
        r.kind = FailureKind::Down;
        r.detail = s.name + " reports its " + what + " connection down";
      }
      checks.push_back(r);
    };
    part(s.database, "database");
    part(s.redis, "redis");
  }
  checkLines(serviceLine(s), std::move(checks));
}

void portFetchFailed(const std::string& detail) {
  checkLine("获取服务端口失败！！！", failedRecord("service ports", FailureKind::FetchFailed, detail));
}

void portReportFailed() {
  checkLine("端口状态检测失败,请检查mcu服务是否启动。",
            failedRecord("port listen report", FailureKind::BadAnswer, "the listen report's \"ret\" is not 0"));
}

std::string portLine(const results::PortStatus& p) {
  return p.name + "\t\t端口: " + p.port + "\t状态：" + GetResult(p.listening);
}

void port(const results::PortStatus& p) {
  results::CheckRecord r;
  r.label = p.name;
  r.address = p.port;
  if (!p.listening) {
    r.verdict = results::Verdict::Failed;
    r.kind = FailureKind::NotListening;
    r.detail = "the box reports " + p.name + " " + p.port + " not listening";
  }
  checkLine(portLine(p), std::move(r));
}

void connecting(const std::string& url) { printOperands({"connecting to ", url}); }

std::string dialFailedLine(const Probe& p, const std::string& shown, const CheckResult& r) {
  if (p.kind == Probe::Binary) return probeLabel(p) + shown + " : 不通";
  const bool outOfDate = results::certificateOutOfDate(r.kind);
  return probeLabel(p) + shown + (outOfDate ? " 不通(证书无效)" : " 不通");
}

void dialFailed(const Probe& p, const std::string& shown, const CheckResult& r) {
  results::CheckRecord rec = recordOf(probeName(p), r);
  rec.address = shown;
  checkLine(dialFailedLine(p, shown, r), std::move(rec));
}

void established(const Probe& p, const std::string& what) {
  printLine(std::string(p.kind == Probe::WebSocket ? "websocket" : "binary") + "连接建成功: " + what);
}

std::string echoLine(const Probe& p, const std::string& where, const CheckResult& r) {
  const std::string head =
      (p.kind == Probe::WebSocket && p.discovered ? std::string("Websocket地址: ") : probeLabel(p)) + where;
  if (r.ok) return head + " : 正常";
  if (r.kind == FailureKind::NoReply || r.kind == FailureKind::ReadFailed) return head + " : 不通(读取数据失败)";
  return head + " : 不通";
}

void echo(const Probe& p, const std::string& where, const CheckResult& r) {
  results::CheckRecord rec = recordOf(probeName(p), r);
  rec.address = where;
  checkLine(echoLine(p, where, r), std::move(rec));
}

void noAddress(const Probe& p) { checkLine(probeLabel(p) + " 无", notRunRecord(probeName(p))); }

void notDiscovered(const std::string& what) {
  silentCheck(failedRecord(what, FailureKind::NotFound, "no " + what + " address was found (the log says why)"));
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

void ProbeLines::connecting(const std::string& url) { report::connecting(url); }
void ProbeLines::dialFailed(const CheckResult& r) { report::dialFailed(p_, r.address, r); }
void ProbeLines::established() { report::established(p_, establishedWhat_); }
// The binary reader's own line when the reply cannot be read, ahead of the verdict.
void ProbeLines::readerFailed(const CheckResult& r) { printLine(probeLabel(p_) + r.address + " : 不通"); }
void ProbeLines::verdict(const CheckResult& r) { echo(p_, where_.empty() ? r.address : where_, r); }
void ProbeLines::holdEnded(const std::string& signalName) { report::holdEnded(signalName); }
void ProbeLines::taskFailed(const std::string& what) { report::taskFailed(what); }

void udp(const CheckResult& r) {
  checkLine("udp地址: " + r.address + (r.ok ? " : 正常" : " : 不通"), recordOf("udp", r));
}
void UdpLines::verdict(const CheckResult& r) { udp(r); }
void UdpLines::taskFailed(const std::string& what) { report::taskFailed(what); }

void clusterHosts(const CheckResult& http, const CheckResult& https) {
  results::enterSection("cluster");
  printLine("集群端口状态:");
  checkLine("Http : " + http.address + "\t\t状态:" + GetResult(http.ok), recordOf("cluster http host", http));
  checkLine("Https: " + https.address + "\t\t状态:" + GetResult(https.ok), recordOf("cluster https host", https));
  printLine("");
}

void sessionFailed(const probes::Session& s) {
  // the message repeats the URL: the console filter hides the secret key in it
  results::enterSection("cluster");
  if (s.requestError)
    checkLine("GetSessionByAccessKey faild err =  " + *s.requestError,
              failedRecord("session", FailureKind::RequestFailed, *s.requestError));
  if (s.refusal)
    checkLine("GetSessionByAccessKey faild ret =  " + s.refusal->first + "  msg = " + s.refusal->second,
              failedRecord("session", FailureKind::RefusedByApi, "ret " + s.refusal->first + ": " + s.refusal->second));
}

void boxListHeading() {
  printLine(kSeparator);
  printLine("挂载box信息:");
  results::enterSection("boxes");
}

void boxListFailed(const std::string& detail) { silentCheck(failedRecord("box list", FailureKind::FetchFailed, detail)); }

void boxListed(const std::string& name, double status, double online) {
  results::BoxRecord box{name, status != 0, online != 0};
  boxRecord(box);
  results::CheckRecord r;
  r.label = name;
  if (!box.registered || !box.online) {
    r.verdict = results::Verdict::Failed;
    r.kind = FailureKind::Offline;
    r.detail = std::string("registration ") + (box.registered ? "online" : "offline") + ", cluster probe " +
               (box.online ? "online" : "offline");
  }
  const std::string line = "box编号: " + name + "   注册状态: " + GetStatus(status) +
                           "          集群探测实际状态: " + GetStatus(online);
  checkLine(line, std::move(r));
}

void boxSeparator(const std::string& boxCode) {
  printLine(kSeparator);
  results::enterBox(boxCode, "services");
}

void boxConfigFailed(const std::string& boxCode, const std::string& detail) {
  results::enterBox(boxCode, "configuration");
  silentCheck(failedRecord("box configuration", FailureKind::FetchFailed, detail));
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
  const Labels& l = (https ? secure : http)[static_cast<int>(c)];
  if (r.address.empty()) return std::string(l.empty) + " 无";
  return std::string(l.present) + " " + r.address + "   状态:  " + GetResult(r.ok);
}

void boxHost(HostClass c, bool https, const CheckResult& r) {
  static const char* const classes[] = {"inner", "outer", "private"};
  const std::string label = std::string(https ? "https " : "http ") + classes[static_cast<int>(c)];
  checkLine(boxHostLine(c, https, r), r.address.empty() ? notRunRecord(label) : recordOf(label, r));
}

}  // namespace vantor::report
