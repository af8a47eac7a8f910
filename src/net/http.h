#pragma once
#include <memory>
#include <optional>
#include <string>

#include "net/connection_limit.h"
#include "net/net_failure.h"

namespace vantor::net {

// The two ways the program talks HTTP.
//  Default: one client shared by the whole process, proxy from HTTP_PROXY /
//    HTTPS_PROXY / NO_PROXY (either case), 30 s connect, 10 s TLS handshake,
//    always verified, HTTP/2 when offered, idle connections kept for reuse.
//  BoxTls: a fresh client per use, never a proxy, HTTP/1.1 only, certificate
//    verification off when `insecure` is set.
// Both follow up to 10 redirects and inflate gzip, and both are bounded so a
// broken peer cannot hold the report: 30 s to connect (TLS included), a
// transfer slower than 1 byte/s over 30 s is ended, a whole request ends
// after 120 s, a body larger than 16 MiB is refused.
enum class HttpProfile { Default, BoxTls };

struct HttpClientOptions {
  HttpProfile profile = HttpProfile::BoxTls;
  bool insecure = false;      // BoxTls only
  long connectTimeoutMs = 0;  // 0: the common 30 s
  long totalTimeoutMs = 0;    // 0: the common 120 s; a shorter bound wins
  RunStopPtr stop{};          // ends its requests under way, refuses new ones (none: only their bounds)
};

struct HttpRequestOptions {
  bool headOnly = false;                 // succeed once the final response head arrived; body not read
  std::optional<int> bodyOnlyForStatus;  // as headOnly, unless the final status is this one
  std::optional<std::string> userAgent;  // replaces the client's own User-Agent
};

enum class HttpOutcome {
  Ok,              // the response arrived (and, unless headOnly, its whole body)
  RequestFailed,   // no response came back
  BodyReadFailed,  // the head arrived, reading the body failed
};

struct HttpResponse {
  HttpOutcome outcome = HttpOutcome::RequestFailed;
  int status = 0;
  std::string statusLine;  // "404 Not Found": code and reason phrase
  std::string body;        // what was read, also on BodyReadFailed
  std::string error;       // for RequestFailed / BodyReadFailed: a message that names the URL
  NetFailure failure = NetFailure::None;  // and its kind
  // https, in seconds since the epoch, of the last connection's handshake
  // (the one that gave the final answer, when one came), whether the
  // verification passed or not: the notAfter the certificate alerts read
  // (the earliest of the verified chain when the verification passed, else
  // the server certificate's own), and the earliest of every certificate
  // the server presented (one no client needs may be among them); nullopt
  // over plain http or before any handshake.
  std::optional<long long> certNotAfter;
  std::optional<long long> chainNotAfter;
};

class HttpClient {
 public:
  explicit HttpClient(const HttpClientOptions& options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET. Requests made through the same client may reuse its connection.
  HttpResponse get(const std::string& url, const HttpRequestOptions& options = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::net
