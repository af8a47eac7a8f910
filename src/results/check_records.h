#pragma once
// A check's record, made from its typed result and what the check is: one
// function per kind of check. The console's words are the report's
// (report/console_report.cpp); what a record says of a check is decided
// here, the same whether or not a console shows it.
#include <string>
#include <vector>

#include "results/check_result.h"
#include "results/records.h"

namespace vantor::results {

enum class ProbeKind { WebSocket, Binary };

// A check as the records name it: its section (where a run reports it),
// what it checks, and its network class.
struct CheckId {
  std::string section;  // "" where the section the check stands in names it
  std::string check;
  NetClass netClass = NetClass::None;
};
// The name the records carry (CheckRecord::label).
std::string labelOf(const CheckId& id);
// What a record's check is, its class aside: a check made once per network
// class of a box is named without it ("http host", "websocket", "binary");
// every other check by its name.
std::string checkOf(const CheckRecord& r);

// A record from a check's result: its address, verdict, kind, detail and
// time.
CheckRecord recordOf(const CheckId& id, const CheckResult& r);

// ---- the box: its hosts and REST API, services, ports
CheckRecord hostRecord(bool https, const CheckResult& r);                  // box mode: the box's two hosts
CheckRecord restApiRecord(const CheckResult& r);
CheckRecord boxHostRecord(NetClass c, bool https, const CheckResult& r);  // cluster: one of a box's six
// A service, then its database and redis parts (when it is up and the
// answer has them).
std::vector<CheckRecord> serviceRecords(const ServiceStatus& s);
CheckRecord servicePortsFailed(const std::string& detail);
CheckRecord listenReportFailed();
CheckRecord portRecord(const PortStatus& p);

// ---- the WebSocket, binary and UDP probes
CheckId probeId(ProbeKind kind, NetClass c);
// The probe's verdict; `where` is the address it names.
CheckRecord probeRecord(ProbeKind kind, NetClass c, const std::string& where, const CheckResult& r);
// A class of the box with no address to probe.
CheckRecord noProbeAddress(ProbeKind kind, NetClass c);
CheckRecord udpRecord(const CheckResult& r);
// A discovery ("websocket", "binary", "udp") that found nothing to probe.
CheckRecord notDiscovered(const std::string& what);

// ---- the cluster
CheckRecord clusterHostRecord(bool https, const CheckResult& r);
CheckRecord sessionRequestFailed(const std::string& error);
CheckRecord sessionRefused(const std::string& ret, const std::string& msg);
CheckRecord boxListFailed(const std::string& detail);
CheckRecord listedBoxRecord(const BoxRecord& box);
CheckRecord boxConfigFailed(const std::string& detail);

}  // namespace vantor::results
