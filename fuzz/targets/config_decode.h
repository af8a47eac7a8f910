#pragma once
// Fuzz target config_decode: decoding the configuration document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"

#include "common.h"

namespace vantor::fuzz {

inline bool sameRecord(const config::ServerConfigRecord& a, const config::ServerConfigRecord& b) {
  return a.LogLevel == b.LogLevel && a.LogPath == b.LogPath && a.LogOutToStd == b.LogOutToStd &&
         a.HttpHost == b.HttpHost && a.HttpsHost == b.HttpsHost && a.AccessKey == b.AccessKey &&
         a.SecretKey == b.SecretKey && a.IsCertified == b.IsCertified && a.WebSocket == b.WebSocket &&
         a.Binary == b.Binary && a.TestType == b.TestType && a.Echo == b.Echo && a.IsCluster == b.IsCluster &&
         a.PathPrefix == b.PathPrefix;
}

inline void configDecode(const uint8_t* data, size_t size) {
  using config::ServerConfigRecord;
  std::string_view doc = asText(data, size);
  ServerConfigRecord first, second;
  auto err1 = config::Decode(doc, "fuzz.json", first);
  auto err2 = config::Decode(doc, "fuzz.json", second);
  check(err1 == err2, "two decodes of the same document report different errors");
  check(sameRecord(first, second), "two decodes of the same document give different records");
  if (err1) check(err1->rfind("decode fuzz.json: ", 0) == 0, "error does not name the document: " + *err1);

  // Decoding into a record that already holds values: a field the document
  // sets has the same value as before, a field it leaves alone keeps the old
  // one, and the error is the same.
  const std::string old = "\x01old";
  ServerConfigRecord pre;
  for (auto f : {&ServerConfigRecord::LogLevel, &ServerConfigRecord::LogPath, &ServerConfigRecord::LogOutToStd,
                 &ServerConfigRecord::HttpHost, &ServerConfigRecord::HttpsHost, &ServerConfigRecord::AccessKey,
                 &ServerConfigRecord::SecretKey, &ServerConfigRecord::WebSocket, &ServerConfigRecord::Binary,
                 &ServerConfigRecord::TestType, &ServerConfigRecord::PathPrefix})
    pre.*f = old;
  pre.IsCertified = pre.Echo = pre.IsCluster = true;
  ServerConfigRecord filled = pre;
  auto err3 = config::Decode(doc, "fuzz.json", filled);
  check(err3 == err1, "the error depends on what the record held before");
  for (auto f : {&ServerConfigRecord::LogLevel, &ServerConfigRecord::LogPath, &ServerConfigRecord::LogOutToStd,
                 &ServerConfigRecord::HttpHost, &ServerConfigRecord::HttpsHost, &ServerConfigRecord::AccessKey,
                 &ServerConfigRecord::SecretKey, &ServerConfigRecord::WebSocket, &ServerConfigRecord::Binary,
                 &ServerConfigRecord::TestType, &ServerConfigRecord::PathPrefix}) {
    // The document set the field (to the same value both times) or left it.
    bool set = filled.*f == first.*f;
    bool left = filled.*f == old && first.*f == std::string();
    check(set || left, "string field: fresh record " + show(first.*f) + ", filled record " + show(filled.*f));
  }
  for (auto f : {&ServerConfigRecord::IsCertified, &ServerConfigRecord::Echo, &ServerConfigRecord::IsCluster}) {
    // Fresh false + filled true is "left alone" or "set to the same"; only a
    // set field can make the filled record false, and then the fresh one is too.
    check(!(first.*f && !(filled.*f)), "bool field true in the fresh record, false in the filled one");
  }
  // A document that decodes without error decodes again to the same record
  // on top of its own result.
  if (!err1) {
    ServerConfigRecord again = first;
    check(!config::Decode(doc, "fuzz.json", again), "second decode on top of the first reports an error");
    check(sameRecord(again, first), "decoding on top of its own result changes the record");
  }
}

}  // namespace vantor::fuzz
