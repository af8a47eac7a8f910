#pragma once
// Every console text of the report: labels, tabs, separators, headings. The
// checks hand their results here as they finish, so each line appears at
// the moment the check that decides it ends.
#include <string>

#include "probes/http_probes.h"
#include "results/check_records.h"
#include "results/check_result.h"

namespace vantor::report {

using results::CheckResult;

// A check's state word ("正常" / "不通") and a listed box's registration
// status ("离线" for 0, "正常" otherwise).
std::string GetResult(bool ret);
std::string GetStatus(double ret);

// ---- box mode, full report
void boxHosts(const CheckResult& http, const CheckResult& https);
void restApiDown(const CheckResult& restApi);
enum class Section { Services, Ports, Addresses };
void section(Section s);  // the separator, then the heading
std::string serviceLine(const results::ServiceStatus& s);
void service(const results::ServiceStatus& s);
void portFetchFailed(const std::string& detail);
void portReportFailed();
std::string portLine(const results::PortStatus& p);
void port(const results::PortStatus& p);

// ---- WebSocket and binary probes
struct Probe {
  enum Kind { WebSocket, Binary } kind = WebSocket;
  results::NetClass netClass = results::NetClass::None;  // a cluster box's address class
  bool discovered = false;  // the address came from discovery
};
void connecting(const std::string& url);
// `shown`: the URL (WebSocket) or host:port (binary) the line names.
void dialFailed(const Probe& p, const std::string& shown, const CheckResult& r);
std::string dialFailedLine(const Probe& p, const std::string& shown, const CheckResult& r);
void established(const Probe& p, const std::string& what);
// The echo's verdict line; `where` is the address the line names.
void echo(const Probe& p, const std::string& where, const CheckResult& r);
std::string echoLine(const Probe& p, const std::string& where, const CheckResult& r);
void noAddress(const Probe& p);
// A discovery that found no address to probe (no line shows it).
void notDiscovered(const std::string& what);
// A cluster box's probes begin (no heading shows it).
void addressesOfBox();
// The end of a hold test: the peer ended it, or a signal did (its name).
void holdEnded(const std::string& signalName);
void signalReceived(const std::string& signalName);
void taskFailed(const std::string& what);  // "error = " and the reason

// The lines of one WebSocket or binary probe as it runs. `where`: the
// address its verdict line names; `establishedWhat`: what the connection
// line names.
class ProbeLines : public results::ProbeEvents {
 public:
  ProbeLines(Probe p, std::string where, std::string establishedWhat = {})
      : p_(std::move(p)), where_(std::move(where)), establishedWhat_(std::move(establishedWhat)) {}
  void connecting(const std::string& url) override;
  void dialFailed(const CheckResult& r) override;
  void established() override;
  void readerFailed(const CheckResult& r) override;
  void verdict(const CheckResult& r) override;
  void holdEnded(const std::string& signalName) override;
  void taskFailed(const std::string& what) override;

 private:
  Probe p_;
  std::string where_;
  std::string establishedWhat_;
};

// ---- UDP
void udp(const CheckResult& r);
// The lines of the UDP probes: one per address as each finishes.
class UdpLines : public results::ProbeEvents {
 public:
  void verdict(const CheckResult& r) override;
  void taskFailed(const std::string& what) override;
};

// ---- cluster mode
void clusterHosts(const CheckResult& http, const CheckResult& https);
// A failed session request or the API's refusal, as it happens.
void sessionFailed(const probes::Session& s);
void boxListHeading();
void boxListFailed(const std::string& detail);  // no line shows it
void boxListed(const std::string& name, double status, double online);
void boxSeparator(const std::string& boxCode);  // a box's section starts
void boxConfigFailed(const std::string& boxCode, const std::string& detail);  // no line shows it
void boxServicesHeading(const std::string& boxCode);
void boxPortsHeading(const std::string& boxCode);
// One of the six host lines of a box, in the order inner, outer, private
// (http before https); an empty address reads 无.
using HostClass = results::NetClass;
void boxHost(HostClass c, bool https, const CheckResult& r);
std::string boxHostLine(HostClass c, bool https, const CheckResult& r);

}  // namespace vantor::report
