/*
 * Decodes arbitrary bytes as a JSON object and checks the host, binary and UDP addresses derived
 * from it against the raw configuration values. Input that does not decode to an object ends the
 * run without a check. Each of the three groups is fetched in its own try block, so a Failure in
 * one does not keep the others from being checked. After each block, the recorded outcome must
 * match whether one of that group's keys holds a non-string value, so both a missing and an
 * unexpected Failure are violations.
 */
#pragma once
// Fuzz target box_config: the addresses read from a box configuration.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "api/answers.h"
#include "probes/box_addresses.h"
#include "util/decode.h"
#include "util/failure.h"
#include "util/format.h"

#include "common.h"

namespace vantor::fuzz {

// An absent key gives false, but a JSON null gives true, because the key is there and its value is
// not a string.
inline bool presentNotString(const util::Json& cfg, const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && !it->is_string();
}

// Absent, non-string and empty values all come back as "". Callers that must tell these apart look
// at the key itself, as the UDP check does with hasIp.
inline std::string stringAt(const util::Json& cfg, const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The addresses under the names the log shows them by.
inline std::map<std::string, std::string> addressMap(const util::Json& j) {
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : j.items()) m[k] = v.get<std::string>();
  return m;
}

// The expected results are worked out from cfg directly, not from parts, so the address code is
// compared with a separate reading of the same document.
inline void boxConfig(const uint8_t* data, size_t size) {
  auto decoded = util::decodeObject(asText(data, size));
  if (!decoded) return;
  const util::Json& cfg = *decoded;
  // This call is outside the try blocks: a Failure thrown here would leave boxConfig instead of
  // counting as a raised group.
  const api::BoxConfig parts = api::boxConfigOf(cfg);

  static const char* const kHostKeys[] = {
      "/box/base/domain_name",      "/box/base/domain_name_inner",  "/box/base/domain_name_private",
      "/box/base/http_port",        "/box/base/http_outer_port",    "/box/base/http_port_private",
      "/box/base/https_port",       "/box/base/https_outer_port",   "/box/base/https_port_private"};
  // The three domain keys are also in kHostKeys, so a number under one of them must make both
  // groups raise, while a bad binary port must affect only this one.
  static const char* const kBinaryKeys[] = {
      "/box/base/domain_name",          "/box/base/domain_name_inner",          "/box/base/domain_name_private",
      "/box/base/tcp_singal_channel_addr", "/box/base/tcp_singal_channel_addr_inner",
      "/box/base/tcp_singal_channel_addr_private", "/box/mcu/binary_port", "/box/mcu/binary_outer_port",
      "/box/mcu/binary_port_private"};
  // Taking the keys by reference keeps their array type, which std::begin and std::end need.
  auto anyBad = [&](const auto& keys) {
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return presentNotString(cfg, k); });
  };

  // Hosts: exactly six keys; a host is set exactly when its domain is, and
  // then it is the domain, ':' and a port.
  bool hostsRaised = false;
  try {
    auto hosts = addressMap(probes::hostsJson(parts.hosts.get()));
    check(hosts.size() == 6, "host map has " + std::to_string(hosts.size()) + " entries");
    const std::pair<const char*, const char*> pairs[] = {{"Inner", "/box/base/domain_name_inner"},
                                                         {"Outer", "/box/base/domain_name"},
                                                         {"Private", "/box/base/domain_name_private"}};
    for (const auto& [cls, domainKey] : pairs) {
      std::string domain = stringAt(cfg, domainKey);
      for (const char* scheme : {"https", "http"}) {
        // For example, "https" and "Inner" give "httpsInnerHost", which is compared with the inner
        // domain.
        std::string key = std::string(scheme) + cls + "Host";
        auto it = hosts.find(key);
        check(it != hosts.end(), "host map lacks " + key);
        if (domain.empty())
          check(it->second.empty(), key + " set without a domain: " + show(it->second));
        else
          check(it->second.rfind(domain + ":", 0) == 0, key + " is not domain:port: " + show(it->second));
      }
    }
  } catch (const Failure&) {
    hostsRaised = true;
  }
  check(hostsRaised == anyBad(kHostKeys), "the hosts raised " + std::to_string(hostsRaised) +
                                              " but a non-string value is present " +
                                              std::to_string(anyBad(kHostKeys)));

  // Binary: exactly three keys; an address is set exactly when its host or
  // domain is.
  bool binaryRaised = false;
  try {
    auto binary = addressMap(probes::binaryJson(parts.binary.get()));
    check(binary.size() == 3, "binary map has " + std::to_string(binary.size()) + " entries");
    const std::tuple<const char*, const char*, const char*> classes[] = {
        {"singal_channel_addr_inner", "/box/base/tcp_singal_channel_addr_inner", "/box/base/domain_name_inner"},
        {"singal_channel_addr_outer", "/box/base/tcp_singal_channel_addr", "/box/base/domain_name"},
        {"singal_channel_addr_private", "/box/base/tcp_singal_channel_addr_private",
         "/box/base/domain_name_private"}};
    for (const auto& [key, hostKey, domainKey] : classes) {
      auto it = binary.find(key);
      check(it != binary.end(), std::string("binary map lacks ") + key);
      std::string host = stringAt(cfg, hostKey), domain = stringAt(cfg, domainKey);
      // The channel address wins over the domain: with host "h" and domain "d" the result must
      // start with "h:", and with an empty host it must start with "d:". The text after the colon
      // is not checked.
      std::string expectHead = !host.empty() ? host : domain;
      if (expectHead.empty())
        check(it->second.empty(), std::string(key) + " set without host or domain: " + show(it->second));
      else
        check(it->second.rfind(expectHead + ":", 0) == 0, std::string(key) + " is not host:port: " + show(it->second));
    }
  } catch (const Failure&) {
    binaryRaised = true;
  }
  check(binaryRaised == anyBad(kBinaryKeys), "the binary addresses raised " + std::to_string(binaryRaised) +
                                                 " but a non-string value is present " +
                                                 std::to_string(anyBad(kBinaryKeys)));

  // UDP: the ip list is the comma-separated pieces of the ip value (none when
  // absent), the port is the port value.
  bool udpRaised = false;
  try {
    const auto& [ips, port] = parts.udp.get();
    bool hasIp = cfg.find("/box/base/ip") != cfg.end();
    std::string ip = stringAt(cfg, "/box/base/ip");
    // "a,,b" has two commas and so three pieces, the middle one empty. A present but empty value
    // counts as one piece, an absent key as none.
    size_t pieces = hasIp ? static_cast<size_t>(std::count(ip.begin(), ip.end(), ',')) + 1 : 0;
    check(ips.size() == pieces, "udp address list has " + std::to_string(ips.size()) + " entries, want " +
                                    std::to_string(pieces));
    std::string joined;
    for (size_t i = 0; i < ips.size(); ++i) joined += (i ? "," : "") + ips[i];
    // Together with the count, this pins the split: a piece that still held a comma would make the
    // rejoined text differ or the count fall short.
    check(joined == ip, "udp addresses do not rejoin to the ip value: " + show(joined));
    check(port == stringAt(cfg, "/box/mcu/udp_port"), "udp port differs: " + show(port));
  } catch (const Failure&) {
    udpRaised = true;
  }
  bool udpBad = presentNotString(cfg, "/box/base/ip") || presentNotString(cfg, "/box/mcu/udp_port");
  check(udpRaised == udpBad, "the UDP addresses raised " + std::to_string(udpRaised) +
                                 " but a non-string value is present " + std::to_string(udpBad));
}

}  // namespace vantor::fuzz
