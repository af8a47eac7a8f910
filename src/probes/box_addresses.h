#pragma once
// A box's hosts and probe addresses as its configuration names them
// (api::BoxConfig): which are checked, and how the log shows them.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/answers.h"
#include "probes/http_probes.h"
#include "results/records.h"
#include "util/format.h"

namespace vantor::probes {

// The HTTP and HTTPS hosts of a box, each class (inner, outer, private)
// checked as a pair; a result's address is the configured URL (empty: none).
struct BoxHosts {
  HostPair inner, outer, priv;
};
BoxHosts CheckHtppInfo(const Net& net, const api::BoxHostAddresses& httpAddress, bool isCertified);
// One class's pair, as CheckHtppInfo checks it (the classes are checked in
// the order inner, private, outer).
HostPair CheckBoxHostPair(const Net& net, const api::BoxHostAddresses& httpAddress, results::NetClass c, bool isCertified);
// Its two halves: the URL a host of a class is named by and the one that is
// requested (empty when the configured text is not host[:port], which is
// logged), and the check of one host (which may run beside the others).
struct BoxHostTarget {
  std::string configured;
  std::string requested;
};
BoxHostTarget boxHostTarget(const api::BoxHostAddresses& httpAddress, results::NetClass c, bool https);
results::CheckResult CheckBoxHost(const Net& net, const BoxHostTarget& target, bool https, bool isCertified);
// Where the box's services are read from: the first class, in the order
// inner, outer, private, with a host that answered (its http URL when that
// answered, else its https URL); nullopt when none did.
std::optional<std::string> boxServiceHosts(const BoxHosts& hosts);
// The UDP probe addresses of a box: each IP with the port.
std::vector<std::string> ClusterUdpTargets(const api::BoxUdpAddresses& udp);

// The hosts and the binary addresses as the log shows them (%+v: map[k:v ...]
// in key order, under the names the log has always used).
util::Json hostsJson(const api::BoxHostAddresses& hosts);
util::Json binaryJson(const api::BinaryAddresses& binary);

}  // namespace vantor::probes
