/*
 * Checks how a box's configuration becomes its HTTP, binary and UDP addresses, and which host or
 * port stands in for one that is not configured. Tables of small configurations are run through
 * boxConfigOf. The hosts and binary parts are then turned into JSON by the probes' functions and
 * into a map by mapOf, so that every key can be compared, while the UDP part is compared field by
 * field. The last test gives values that are not text and expects reading the parts to raise.
 */
#include <gtest/gtest.h>

#include <map>

#include "api/answers.h"
#include "probes/box_addresses.h"
#include "util/failure.h"

using namespace vantor;
using util::Json;

namespace {
// The addresses under the names the log shows them by.
using AddressMap = std::map<std::string, std::string>;
// get<std::string>() throws for a value that is not text, so a null or a number in the JSON fails
// the test instead of passing as an empty address.
AddressMap mapOf(const Json& j) {
  AddressMap m;
  for (const auto& [k, v] : j.items()) m[k] = v.get<std::string>();
  return m;
}

// kD feeds the outer hosts, kDi the inner and kDp the private ones. The domain is what makes a
// host: ports without one leave it empty.
const char* kD = "/box/base/domain_name";
const char* kDi = "/box/base/domain_name_inner";
const char* kDp = "/box/base/domain_name_private";
}  // namespace

TEST(ClusterAddresses, HttpAndHttpsHosts) {
  struct Case {
    const char* rule;
    // Braces around key and value pairs build a JSON object. The empty configuration is written
    // Json::object(), since empty braces would give a null.
    Json cfg;
    AddressMap want;  // only the keys that matter; others must be empty
  };
  // The outer HTTP port counts only when an HTTPS port is there too: http_outer_port 8080 beside
  // https_port 8443 gives out:8080, but beside http_port 80 and no HTTPS port the result is
  // out:80.
  const Case cases[] = {
      {"empty configuration", Json::object(), {}},
      {"inner pair from inner ports", {{kDi, "in"}, {"/box/base/http_port", "80"}, {"/box/base/https_port", "443"}},
       {{"httpInnerHost", "in:80"}, {"httpsInnerHost", "in:443"}}},
      {"inner domain without ports ends in ':'", {{kDi, "in"}}, {{"httpInnerHost", "in:"}, {"httpsInnerHost", "in:"}}},
      {"outer HTTPS port falls back to the inner one",
       {{kD, "out"}, {"/box/base/https_port", "8443"}, {"/box/base/http_outer_port", "8080"}},
       {{"httpsOuterHost", "out:8443"}, {"httpOuterHost", "out:8080"}}},
      {"outer ports of their own", {{kD, "out"}, {"/box/base/https_outer_port", "1443"}, {"/box/base/http_outer_port", "1080"}},
       {{"httpsOuterHost", "out:1443"}, {"httpOuterHost", "out:1080"}}},
      {"no HTTPS port at all: outer HTTP port ignored",
       {{kD, "out"}, {"/box/base/http_port", "80"}, {"/box/base/http_outer_port", "8080"}},
       {{"httpsOuterHost", "out:"}, {"httpOuterHost", "out:80"}}},
      {"private HTTPS port of its own", {{kDp, "pv"}, {"/box/base/https_port_private", "9443"}, {kD, "out"}},
       {{"httpsPrivateHost", "pv:9443"}, {"httpPrivateHost", "pv:"}, {"httpsOuterHost", "out:"}, {"httpOuterHost", "out:"}}},
      {"private HTTP port falls back to the inner one",
       {{kDp, "pv"}, {"/box/base/http_port", "80"}, {"/box/base/https_port", "443"}},
       {{"httpsPrivateHost", "pv:443"}, {"httpPrivateHost", "pv:80"}}},
      {"ports without a domain give nothing", {{"/box/base/http_port", "80"}, {"/box/base/https_port", "443"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto got = mapOf(probes::hostsJson(api::boxConfigOf(c.cfg).hosts.get()));
    // Two schemes for three classes. The loop below walks got, so without this count a key missing
    // from it would go unnoticed.
    ASSERT_EQ(got.size(), 6u);
    for (const auto& [k, v] : got) {
      auto it = c.want.find(k);
      EXPECT_EQ(v, it == c.want.end() ? "" : it->second) << k;
    }
  }
}

TEST(ClusterAddresses, BinaryAddresses) {
  struct Case { const char* rule; Json cfg; AddressMap want; };
  // Host and port fall back separately: the host from the class's own address to its domain, the
  // port from the class's own to binary_port. Domain out, address sig and binary_port 9000 give
  // sig:9000.
  const Case cases[] = {
      {"empty configuration", Json::object(), {}},
      {"explicit host wins over the domain",
       {{kD, "out"}, {"/box/base/tcp_singal_channel_addr", "sig"}, {"/box/mcu/binary_port", "9000"}},
       {{"singal_channel_addr_outer", "sig:9000"}}},
      {"domain when no explicit host", {{kDi, "in"}, {"/box/mcu/binary_port", "9000"}},
       {{"singal_channel_addr_inner", "in:9000"}}},
      {"class ports of their own",
       {{kD, "out"}, {kDp, "pv"}, {"/box/mcu/binary_outer_port", "1"}, {"/box/mcu/binary_port_private", "2"}},
       {{"singal_channel_addr_outer", "out:1"}, {"singal_channel_addr_private", "pv:2"}}},
      {"no port: host ends in ':'", {{"/box/base/tcp_singal_channel_addr_private", "p"}},
       {{"singal_channel_addr_private", "p:"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    auto got = mapOf(probes::binaryJson(api::boxConfigOf(c.cfg).binary.get()));
    ASSERT_EQ(got.size(), 3u);
    for (const auto& [k, v] : got) {
      auto it = c.want.find(k);
      EXPECT_EQ(v, it == c.want.end() ? "" : it->second) << k;
    }
  }
}

TEST(ClusterAddresses, UdpAddresses) {
  struct Case { Json cfg; std::vector<std::string> ips; std::string port; };
  // An absent list gives no addresses, while empty text gives one empty address. The split is at
  // commas and trims nothing: "a, b" keeps the space before b, and "a,,b" has an empty address in
  // the middle.
  const Case cases[] = {
      {Json::object(), {}, ""},
      {{{"/box/base/ip", "1.1.1.1,2.2.2.2"}, {"/box/mcu/udp_port", "5000"}}, {"1.1.1.1", "2.2.2.2"}, "5000"},
      {{{"/box/base/ip", "a,,b"}}, {"a", "", "b"}, ""},
      {{{"/box/base/ip", "a, b"}}, {"a", " b"}, ""},
      {{{"/box/base/ip", ""}}, {""}, ""},
  };
  for (const auto& c : cases) {
    const api::BoxUdpAddresses udp = api::boxConfigOf(c.cfg).udp.get();
    EXPECT_EQ(udp.ips, c.ips) << c.cfg.dump();
    EXPECT_EQ(udp.port, c.port);
  }
}

TEST(ClusterAddresses, PresentValuesMustBeText) {
  // Each configuration holds one wrong value. A null counts as present, so it must raise and not
  // read as a missing key.
  for (const Json& cfg : {Json{{"/box/base/https_port", 443}}, Json{{"/box/base/domain_name", nullptr}},
                          Json{{"/box/mcu/binary_port", true}}, Json{{"/box/base/ip", Json::array()}},
                          Json{{"/box/mcu/udp_port", Json::object()}}}) {
    // This call stands outside the expectation, so it has to return normally and leave the failure
    // in its part.
    const api::BoxConfig parts = api::boxConfigOf(cfg);
    // The first part with a failure ends the block, so this shows that one of the three raises,
    // not which.
    EXPECT_ANY_THROW({
      parts.hosts.get();
      parts.binary.get();
      parts.udp.get();
    }) << cfg.dump();
  }
}
