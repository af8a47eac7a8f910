#pragma once
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace vantor::util {

using Json = nlohmann::json;

// An error value as the log shows it: its message, or "<nil>" when there is none.
struct ErrorValue {
  std::optional<std::string> message;
};

// One operand of a log or report format. It keeps the operand's kind so each
// verb can print it the way the operator is used to: numbers in shortest
// decimal form, booleans as true/false, a decoded object as map[k:v ...].
class Arg {
 public:
  struct Nil {};
  using Value = std::variant<Nil, std::string, double, int64_t, bool, const Json*, Json, ErrorValue>;

  Arg() : v_(Nil{}) {}
  Arg(const char* s) : v_(std::string(s)) {}
  Arg(std::string s) : v_(std::move(s)) {}
  Arg(std::string_view s) : v_(std::string(s)) {}
  Arg(double d) : v_(d) {}
  Arg(int i) : v_(static_cast<int64_t>(i)) {}
  Arg(long i) : v_(static_cast<int64_t>(i)) {}
  Arg(long long i) : v_(static_cast<int64_t>(i)) {}
  Arg(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Arg(bool b) : v_(b) {}
  // A decoded value, borrowed: the caller keeps it alive during formatting.
  static Arg ref(const Json& j) { Arg a; a.v_ = &j; return a; }
  static Arg json(Json j) { Arg a; a.v_ = std::move(j); return a; }
  static Arg error(std::optional<std::string> message) { Arg a; a.v_ = ErrorValue{std::move(message)}; return a; }
  // An absent decoded object: prints as an empty map.
  static Arg emptyMap() { return json(Json::object()); }

  const Value& value() const { return v_; }

 private:
  Value v_;
};

// Go-style formatting of the verbs the program uses: %v %+v %s %d %02d and %%.
std::string format(std::string_view fmt, std::initializer_list<Arg> args);

// %v of one operand.
std::string formatValue(const Arg& a);
std::string formatJson(const Json& j);
// Shortest decimal form of a double; from 1e+06 up and below 1e-04 in exponent form.
std::string formatNumber(double d);

}  // namespace vantor::util
