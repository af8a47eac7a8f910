/*
 * Pins the exact text produced for numbers, decoded JSON values and format strings, then the
 * limits of the JSON decoder and its typed accessors. Decoded objects link the parts: decodeObject
 * yields an optional object, which formatJson prints and the require and optional accessors read.
 * Bad input shows in three ways: decodeObject returns nothing, accessors throw Failure, and format
 * writes a marker into its output.
 */
#include <gtest/gtest.h>

#include "util/decode.h"
#include "util/failure.h"
#include "util/format.h"
#include "os/stacktrace.h"

using namespace vantor::util;

// Plain decimals give way to an exponent by magnitude, not by digits lost: 123456 stays as it is,
// while 1234567 becomes 1.234567e+06 with every digit kept. At the small end 0.0001 is plain and
// 0.00001 is 1e-05.
TEST(FormatNumber, ShortestDecimalAndExponentForm) {
  struct Case { double in; const char* out; };
  const Case cases[] = {
      {0, "0"},          {3, "3"},           {-1, "-1"},          {5000.9, "5000.9"},      {65535, "65535"},
      {123456, "123456"}, {1e6, "1e+06"},     {1234567, "1.234567e+06"}, {0.5, "0.5"},  {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {1e21, "1e+21"},    {-2.5e-7, "-2.5e-07"}, {1e100, "1e+100"},   {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.in), c.out) << c.in;
}

TEST(FormatValue, DecodedValuesPrintInTheirNaturalForm) {
  auto obj = decodeObject(R"({"ret":0,"msg":"ok","list":[1,"a",true,null],"z":{"b":false,"a":1.5},"n":null})");
  ASSERT_TRUE(obj);
  // Keys come out sorted, not in input order: ret is first in the document but follows list, msg
  // and n here.
  EXPECT_EQ(formatJson(*obj), "map[list:[1 a true <nil>] msg:ok n:<nil> ret:0 z:map[a:1.5 b:false]]");
  EXPECT_EQ(formatJson(Json::object()), "map[]");
  EXPECT_EQ(formatValue(Arg()), "<nil>");
  EXPECT_EQ(formatValue(Arg::error(std::nullopt)), "<nil>");
  EXPECT_EQ(formatValue(Arg::error("boom")), "boom");
  EXPECT_EQ(formatValue(Arg(true)), "true");
  EXPECT_EQ(formatValue(Arg(static_cast<long>(5000))), "5000");
}

// Operand mistakes never throw in these rows; they leave a marker in the text. One operand for two
// verbs gives %!v(MISSING), and a spare one gives %!(EXTRA string=x).
TEST(Format, VerbsAndOperandCounts) {
  struct Case { std::string fmt; std::vector<Arg> args; std::string out; };
  Json msg = "denied";
  // An integer in JSON is still reported as float64 when %s rejects it, hence float64=7 in the
  // table.
  Json num = 7;
  const Case cases[] = {
      {"url:%v, status:%v", {"http://x", "404 Not Found"}, "url:http://x, status:404 Not Found"},
      {"ret = %v msg = %s", {Arg(1.0), Arg::ref(msg)}, "ret = 1 msg = denied"},
      {"msg = %s", {Arg()}, "msg = %!s(<nil>)"},
      {"msg = %s", {Arg::ref(num)}, "msg = %!s(float64=7)"},
      {"%s_%d-%02d-%02d.log", {"vantor", 2026, 5, 7}, "vantor_2026-05-07.log"},
      {"%+v", {Arg::error("read failed")}, "read failed"},
      {"100%%", {}, "100%"},
      {"a %v b %v", {Arg(1)}, "a 1 b %!v(MISSING)"},
      {"a %v", {Arg(1), Arg("x")}, "a 1%!(EXTRA string=x)"},
      {"flag %v", {Arg(false)}, "flag false"},
  };
  for (const auto& c : cases) {
    std::string out;
    // Operands are written out for the counts the table uses: 0, 1, 2 and 4. A row with three
    // would reach default, where FAIL leaves the test and skips the remaining rows.
    switch (c.args.size()) {
      case 0: out = format(c.fmt, {}); break;
      case 1: out = format(c.fmt, {c.args[0]}); break;
      case 2: out = format(c.fmt, {c.args[0], c.args[1]}); break;
      case 4: out = format(c.fmt, {c.args[0], c.args[1], c.args[2], c.args[3]}); break;
      default: FAIL() << "unexpected operand count";
    }
    EXPECT_EQ(out, c.out) << c.fmt;
  }
}

TEST(DecodeObject, OnlyObjectsWithinTheDepthBound) {
  EXPECT_TRUE(decodeObject(R"({"a":1})"));
  EXPECT_FALSE(decodeObject("null"));
  EXPECT_FALSE(decodeObject("[1,2]"));
  EXPECT_FALSE(decodeObject("<html></html>"));
  EXPECT_FALSE(decodeObject(""));
  EXPECT_FALSE(decodeObject(R"({"a":1} trailing)"));
  // 9 bytes of object, 1 NUL and 7 of text make 17.
  EXPECT_FALSE(decodeObject(std::string("{\"ret\":0}\0garbage", 17)));  // a NUL is not an end
  EXPECT_FALSE(decodeObject(std::string("{\"ret\":0}\0", 10)));
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(decodeObject(deep));  // refused, not a crash when copied or printed
  std::string fine = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  auto ok = decodeObject(fine);
  ASSERT_TRUE(ok);
  EXPECT_EQ(formatJson(*ok).substr(0, 8), "map[a:[[");
}

TEST(DecodeAccessors, WrongTypesRaiseFailures) {
  auto obj = decodeObject(R"({"ret":"0","ok":true,"n":null,"s":"x","num":1e300})");
  ASSERT_TRUE(obj);
  EXPECT_THROW(requireNumber(&*obj, "ret"), vantor::Failure);
  EXPECT_THROW(requireNumber(&*obj, "missing"), vantor::Failure);
  EXPECT_THROW(requireBool(&*obj, "n"), vantor::Failure);
  EXPECT_THROW(requireNumber(nullptr, "ret"), vantor::Failure);
  EXPECT_TRUE(requireBool(&*obj, "ok"));
  EXPECT_EQ(requireString(&*obj, "s"), "x");
  // A null value counts as absent for an optional string, but a value of another type, such as the
  // boolean below, still throws.
  EXPECT_FALSE(optionalString(&*obj, "n"));
  EXPECT_THROW(optionalString(&*obj, "ok"), vantor::Failure);
  // 1e300 is far outside the int64 range, where a plain cast would be undefined; the result is
  // clamped to the maximum. Fractions are cut toward zero, so -5000.9 gives -5000.
  EXPECT_EQ(truncateToInt64(requireNumber(&*obj, "num")), INT64_MAX);
  EXPECT_EQ(truncateToInt64(5000.9), 5000);
  EXPECT_EQ(truncateToInt64(-5000.9), -5000);
  // Has to be installed before the throw below, which is expected to carry a non-empty trace.
  vantor::setTraceCapture(&vantor::os::stackTrace);  // as the program does at start-up
  try {
    // That this call throws is asserted above; here the message must name both the type found and
    // the quoted key.
    requireNumber(&*obj, "ret");
  } catch (const vantor::Failure& f) {
    EXPECT_NE(std::string(f.what()).find("string"), std::string::npos);
    EXPECT_NE(std::string(f.what()).find("\"ret\""), std::string::npos);
    EXPECT_FALSE(f.trace().empty());
  }
}
