/*
 * Turns the outcomes of checks into the CheckRecord values that a run keeps, settling each one's
 * label, verdict, failure kind and detail. Checks that end in a CheckResult go through recordOf,
 * which takes the label from labelOf; steps that fail without such a result go through
 * failedRecord. checkOf works the other way, from a finished record's label back to the check's
 * name without its class, so the labels built here and the parsing there have to change together.
 * The functions share no state and neither print nor store what they return.
 */
#include "results/check_records.h"

namespace vantor::results {

namespace {

CheckRecord failedRecord(const std::string& label, FailureKind kind, const std::string& detail) {
  CheckRecord r;
  r.label = label;
  r.verdict = Verdict::Failed;
  r.kind = kind;
  r.detail = detail;
  return r;
}

// The kind stays None, which keeps these records apart from planned checks the run did not reach:
// plannedOnly asks for NotReached as well as NotRun.
CheckRecord notRunRecord(const std::string& label) {
  CheckRecord r;
  r.label = label;
  r.verdict = Verdict::NotRun;
  return r;
}

}  // namespace

std::string labelOf(const CheckId& id) {
  // A probe's name carries its class already (probeId).
  if (id.netClass == NetClass::None || id.check.find(' ') != std::string::npos) return id.check;
  // Check "http" of class Inner becomes "http inner"; checkOf relies on the space to cut the class
  // off again.
  return id.check + " " + netClassName(id.netClass);
}

std::string checkOf(const CheckRecord& r) {
  // Without a class the label is the whole name, so "rest api" is not cut at its space.
  if (r.netClass == NetClass::None) return r.label;
  // the names of the checks made per class: "<check> <class>" (labelOf, probeId)
  const std::string head = r.label.substr(0, r.label.find(' '));
  // The word is added so that "http inner" gets the name "http host", which hostRecord gives the
  // same check without a class.
  return head == "http" || head == "https" ? head + " host" : head;
}

CheckRecord recordOf(const CheckId& id, const CheckResult& r) {
  CheckRecord rec;
  rec.section = id.section;
  rec.label = labelOf(id);
  rec.netClass = id.netClass;
  rec.address = r.address;
  rec.verdict = r.ok ? Verdict::Passed : Verdict::Failed;
  rec.elapsedMs = r.took.count();
  rec.certNotAfter = r.certNotAfter;
  rec.chainNotAfter = r.chainNotAfter;
  // The certificate dates are copied before this return, so a passed check carries them too.
  if (r.ok) return rec;
  rec.detail = r.detail;
  // Either branch leaves a failed record with a kind other than None. A failure that has a kind
  // keeps it and its detail, even with an empty address.
  if (r.kind == FailureKind::None && r.address.empty()) {
    rec.kind = FailureKind::NotConfigured;  // a host nobody configured does not answer
    rec.detail = "no address is configured";
  } else {
    rec.kind = r.kind == FailureKind::None ? FailureKind::Other : r.kind;
  }
  return rec;
}

CheckRecord hostRecord(bool https, const CheckResult& r) { return recordOf({"", https ? "https host" : "http host"}, r); }

CheckRecord restApiRecord(const CheckResult& r) { return recordOf({"", "rest api"}, r); }

CheckRecord boxHostRecord(NetClass c, bool https, const CheckResult& r) {
  const CheckId id{"", https ? "https" : "http", c};
  // A class without an address is recorded as not run; recordOf could turn it into a failure of
  // kind NotConfigured.
  if (!r.address.empty()) return recordOf(id, r);
  CheckRecord rec = notRunRecord(labelOf(id));
  // checkOf strips the class word only from records that carry a class.
  rec.netClass = c;
  return rec;
}

std::vector<CheckRecord> serviceRecords(const ServiceStatus& s) {
  std::vector<CheckRecord> checks;
  CheckRecord main;
  main.label = s.name;
  main.address = s.address;
  main.elapsedMs = s.took.count();
  if (!s.up) {
    main.verdict = Verdict::Failed;
    // A service that itself answers that it is down comes with kind None, which a failed record
    // must not keep.
    main.kind = s.kind == FailureKind::None ? FailureKind::Down : s.kind;
    main.detail = s.detail;
  }
  checks.push_back(main);
  if (!s.up) return checks;
  auto part = [&](const std::optional<bool>& status, const char* what) {
    // A part the answer does not mention gets no record, rather than one that passes by default.
    if (!status) return;
    // elapsedMs stays unset, since the one request's time is already on the service's own record.
    CheckRecord r;
    r.label = s.name + " " + what;
    r.address = s.address;
    if (!*status) {
      r.verdict = Verdict::Failed;
      r.kind = FailureKind::Down;
      r.detail = s.name + " reports its " + what + " connection down";
    }
    checks.push_back(r);
  };
  part(s.database, "database");
  part(s.redis, "redis");
  return checks;
}

CheckRecord servicePortsFailed(const std::string& detail) {
  return failedRecord("service ports", FailureKind::FetchFailed, detail);
}

CheckRecord listenReportFailed() {
  return failedRecord("port listen report", FailureKind::BadAnswer, "the listen report's \"ret\" is not 0");
}

CheckRecord portRecord(const PortStatus& p) {
  CheckRecord r;
  r.label = p.name;
  r.address = p.port;
  if (!p.listening) {
    r.verdict = Verdict::Failed;
    r.kind = FailureKind::NotListening;
    r.detail = "the box reports " + p.name + " " + p.port + " not listening";
  }
  return r;
}

CheckId probeId(ProbeKind kind, NetClass c) {
  // The names the documents have always carried: a class by the word the
  // console shows for it (kept until the documents change their names).
  const char* name = kind == ProbeKind::WebSocket ? "websocket" : "binary";
  const char* word = "";
  switch (c) {
    case NetClass::None: break;
    case NetClass::Inner: word = "内网"; break;
    case NetClass::Outer: word = kind == ProbeKind::WebSocket ? "公网" : "外网"; break;
    case NetClass::Private: word = "专网"; break;
  }
  // WebSocket with Outer gives "websocket 公网", Binary with Outer "binary 外网". The space in the
  // name makes labelOf return it as it is, without adding "outer".
  return {"", *word ? std::string(name) + " " + word : std::string(name), c};
}

CheckRecord probeRecord(ProbeKind kind, NetClass c, const std::string& where, const CheckResult& r) {
  CheckRecord rec = recordOf(probeId(kind, c), r);
  // Set after recordOf, whose test for a missing address therefore looks at the result's own
  // address and not at this one.
  rec.address = where;
  return rec;
}

CheckRecord noProbeAddress(ProbeKind kind, NetClass c) {
  CheckRecord rec = notRunRecord(labelOf(probeId(kind, c)));
  rec.netClass = c;
  return rec;
}

CheckRecord udpRecord(const CheckResult& r) { return recordOf({"", "udp"}, r); }

CheckRecord notDiscovered(const std::string& what) {
  return failedRecord(what, FailureKind::NotFound, "no " + what + " address was found (the log says why)");
}

CheckRecord clusterHostRecord(bool https, const CheckResult& r) {
  return recordOf({"", https ? "cluster https host" : "cluster http host"}, r);
}

CheckRecord sessionRequestFailed(const std::string& error) {
  return failedRecord("session", FailureKind::RequestFailed, error);
}

CheckRecord sessionRefused(const std::string& ret, const std::string& msg) {
  return failedRecord("session", FailureKind::RefusedByApi, "ret " + ret + ": " + msg);
}

CheckRecord boxListFailed(const std::string& detail) { return failedRecord("box list", FailureKind::FetchFailed, detail); }

CheckRecord listedBoxRecord(const BoxRecord& box) {
  CheckRecord r;
  r.label = box.code;
  // A box passes only when both sources have it online. Registered but not found by the probe, it
  // fails with "registration online, cluster probe offline".
  if (!box.registered || !box.online) {
    r.verdict = Verdict::Failed;
    r.kind = FailureKind::Offline;
    r.detail = std::string("registration ") + (box.registered ? "online" : "offline") + ", cluster probe " +
               (box.online ? "online" : "offline");
  }
  return r;
}

CheckRecord boxConfigFailed(const std::string& detail) {
  return failedRecord("box configuration", FailureKind::FetchFailed, detail);
}

}  // namespace vantor::results
