#include "util/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantor::util {

namespace {

// The digits and decimal exponent of the shortest text that reads back as d.
void shortestDigits(double d, std::string& digits, int& exp10) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);  // e.g. "1.2345e+06"
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  exp10 = std::stoi(s.substr(e + 1));
  digits.clear();
  for (char c : mant)
    if (c != '.' && c != '-') digits.push_back(c);
}

}  // namespace

std::string formatNumber(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  std::string digits;
  int exp10 = 0;
  shortestDigits(d, digits, exp10);
  std::string out = d < 0 ? "-" : "";
  if (exp10 < -4 || exp10 >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    return out + eb;
  }
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
    return out;
  }
  size_t intLen = static_cast<size_t>(exp10) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits, 0, intLen);
    out += '.';
    out.append(digits, intLen);
  }
  return out;
}

namespace {

void appendJson(std::string& out, const Json& j, int depth) {
  // Decoded values are depth-bounded when parsed; the guard keeps a value built
  // some other way from exhausting the stack.
  if (depth > 2000) {
    out += "...";
    return;
  }
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "<nil>";
      break;
    case Json::value_t::string:
      out += j.get_ref<const std::string&>();
      break;
    case Json::value_t::boolean:
      out += j.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out += formatNumber(j.get<double>());
      break;
    case Json::value_t::object: {
      out += "map[";
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key();
        out += ':';
        appendJson(out, it.value(), depth + 1);
      }
      out += ']';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += ' ';
        first = false;
        appendJson(out, e, depth + 1);
      }
      out += ']';
      break;
    }
    case Json::value_t::binary:
      out += "[]";
      break;
  }
}

const char* goTypeName(const Arg& a) {
  struct V {
    const char* operator()(const Arg::Nil&) const { return "<nil>"; }
    const char* operator()(const std::string&) const { return "string"; }
    const char* operator()(double) const { return "float64"; }
    const char* operator()(int64_t) const { return "int"; }
    const char* operator()(bool) const { return "bool"; }
    const char* operator()(const Json* j) const { return name(*j); }
    const char* operator()(const Json& j) const { return name(j); }
    const char* operator()(const ErrorValue&) const { return "error"; }
    static const char* name(const Json& j) {
      if (j.is_string()) return "string";
      if (j.is_number()) return "float64";
      if (j.is_boolean()) return "bool";
      if (j.is_object()) return "map[string]interface {}";
      if (j.is_array()) return "[]interface {}";
      return "<nil>";
    }
  };
  return std::visit(V{}, a.value());
}

bool isNil(const Arg& a) {
  const auto& v = a.value();
  if (std::holds_alternative<Arg::Nil>(v)) return true;
  if (auto p = std::get_if<const Json*>(&v)) return (*p)->is_null();
  if (auto p = std::get_if<Json>(&v)) return p->is_null();
  if (auto p = std::get_if<ErrorValue>(&v)) return !p->message;
  return false;
}

bool isText(const Arg& a) {
  const auto& v = a.value();
  if (std::holds_alternative<std::string>(v)) return true;
  if (auto p = std::get_if<const Json*>(&v)) return (*p)->is_string();
  if (auto p = std::get_if<Json>(&v)) return p->is_string();
  if (auto p = std::get_if<ErrorValue>(&v)) return p->message.has_value();
  return false;
}

std::optional<int64_t> integerOf(const Arg& a) {
  const auto& v = a.value();
  if (auto p = std::get_if<int64_t>(&v)) return *p;
  return std::nullopt;
}

std::string badVerb(char verb, const Arg& a) {
  std::string out = "%!";
  out += verb;
  out += '(';
  if (isNil(a) && !std::holds_alternative<ErrorValue>(a.value())) {
    out += "<nil>";
  } else {
    out += goTypeName(a);
    out += '=';
    out += formatValue(a);
  }
  out += ')';
  return out;
}

}  // namespace

std::string formatJson(const Json& j) {
  std::string out;
  appendJson(out, j, 0);
  return out;
}

std::string formatValue(const Arg& a) {
  struct V {
    std::string operator()(const Arg::Nil&) const { return "<nil>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(double d) const { return formatNumber(d); }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Json* j) const { return formatJson(*j); }
    std::string operator()(const Json& j) const { return formatJson(j); }
    std::string operator()(const ErrorValue& e) const { return e.message ? *e.message : "<nil>"; }
  };
  return std::visit(V{}, a.value());
}

std::string format(std::string_view fmt, std::initializer_list<Arg> args) {
  std::string out;
  auto it = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // flags and width: only "+" and "02" are used
    bool plus = false;
    int width = 0;
    bool zero = false;
    size_t j = i + 1;
    if (fmt[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    while (j < fmt.size() && (fmt[j] == '+' || fmt[j] == '0')) {
      if (fmt[j] == '+') plus = true;
      if (fmt[j] == '0') zero = true;
      ++j;
    }
    while (j < fmt.size() && fmt[j] >= '1' && fmt[j] <= '9') {
      width = width * 10 + (fmt[j] - '0');
      ++j;
    }
    if (j >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = fmt[j];
    i = j;
    (void)plus;
    if (it == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = *it++;
    std::string text;
    switch (verb) {
      case 'v':
        text = formatValue(a);
        break;
      case 's':
        text = isText(a) ? formatValue(a) : badVerb('s', a);
        break;
      case 'd':
        if (auto n = integerOf(a)) {
          text = std::to_string(*n);
        } else {
          text = badVerb('d', a);
          width = 0;
        }
        break;
      default:
        text = badVerb(verb, a);
        width = 0;
    }
    if (width > 0 && static_cast<int>(text.size()) < width) {
      std::string pad(static_cast<size_t>(width) - text.size(), zero ? '0' : ' ');
      if (zero && !text.empty() && text[0] == '-') {
        text = "-" + pad + text.substr(1);
      } else {
        text = pad + text;
      }
    }
    out += text;
  }
  if (it != args.end()) {
    out += "%!(EXTRA ";
    bool first = true;
    for (; it != args.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += goTypeName(*it);
      out += '=';
      out += formatValue(*it);
    }
    out += ')';
  }
  return out;
}

}  // namespace vantor::util
