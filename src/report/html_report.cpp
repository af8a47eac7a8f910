/*
 * Builds one HTML page from a finished run: htmlReport() appends the document from top to bottom
 * to a single string, and the helpers above it supply the fragments. The summary comes first
 * (title, counts, bar, list of failures), then tables of the checks that belong to no box, then in
 * cluster mode a tile per box coloured by boxState(). Text from the run passes through htmlText()
 * or escape() before it joins the markup, while fixed titles and labels are mostly inserted as
 * they are. Class names and ids tie the fragments to kStyle and kScript, so a rename has to be
 * made in both places.
 */
#include "report/html_report.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "util/mask.h"
#include "util/text.h"

namespace vantor::report {

namespace {

// Inserted unescaped into the style element, so it must never contain that element's closing tag.
// The selectors depend on names written elsewhere: passed, failed and not-run on rows, and the
// StateText classes on tiles. With failed-only set on the body, passed and not-run rows disappear
// together with all-passed and not-checked tiles, while unreachable and some-failed tiles stay.
constexpr const char* kStyle = R"css(
:root{--pass:#1a7f37;--fail:#cf222e;--warn:#bf8700;--none:#6e7781;--line:#d0d7de;--bg:#f6f8fa}
*{box-sizing:border-box}
body{margin:0;padding:24px;font:14px/1.45 "WenQuanYi Micro Hei","Microsoft YaHei","PingFang SC",sans-serif;color:#1f2328;background:#fff}
h1{font-size:22px;margin:0 0 8px}h2{font-size:17px;margin:28px 0 8px;border-bottom:1px solid var(--line);padding-bottom:4px}
.meta{display:grid;grid-template-columns:max-content 1fr;gap:2px 16px;margin:0 0 12px}.meta dt{color:var(--none)}.meta dd{margin:0;word-break:break-all}
.counts{display:flex;gap:16px;flex-wrap:wrap;font-weight:600;margin:8px 0}
.c-pass{color:var(--pass)}.c-fail{color:var(--fail)}.c-none{color:var(--none)}
.summary-bar{display:block;margin:4px 0 12px}
.filter{display:inline-block;margin-top:4px;cursor:pointer}
.banner{border:1px solid var(--fail);background:#ffebe9;padding:8px 12px;border-radius:6px;margin:12px 0}
.banner pre{white-space:pre-wrap;word-break:break-all;margin:4px 0 0}
table{border-collapse:collapse;width:100%;margin:4px 0 8px}
th,td{border-bottom:1px solid var(--line);padding:4px 8px;text-align:left;vertical-align:top}
th{background:var(--bg);font-weight:600}
td.addr,td.detail{overflow-wrap:anywhere}td.detail{color:#57606a}
.failed-list{border:1px solid var(--fail);border-radius:6px;padding:6px 12px;margin:12px 0}
.failed-list h2{margin:4px 0;border:0;color:var(--fail)}.failed-list ol{margin:4px 0;padding-left:22px}
.failed-list a{color:inherit}.headline{font-weight:600;font-size:16px;margin:4px 0}
td.mark{white-space:nowrap;font-weight:600}
tr.passed td.mark{color:var(--pass)}tr.failed td.mark{color:var(--fail)}tr.not-run td.mark{color:var(--none)}
td.time{white-space:nowrap;min-width:120px}
.bar{display:inline-block;height:8px;background:#8c959f;border-radius:2px;margin-right:6px;vertical-align:middle}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(230px,1fr));gap:10px;align-items:start}
.tile{border:1px solid var(--line);border-left:6px solid var(--none);border-radius:6px;background:#fff}
.tile[open]{grid-column:1/-1}
.tile summary{cursor:pointer;padding:8px 10px;list-style:none}
.tile summary::-webkit-details-marker{display:none}
.tile .name{font-weight:600;word-break:break-all;display:block}
.tile .state{font-weight:600}.tile .sub{color:#57606a;font-size:12px;display:block}
.tile.all-passed{border-left-color:var(--pass)}.tile.all-passed .state{color:var(--pass)}
.tile.some-failed{border-left-color:var(--warn)}.tile.some-failed .state{color:var(--warn)}
.tile.unreachable{border-left-color:var(--fail);background:#fff8f8}.tile.unreachable .state{color:var(--fail)}
.tile.not-checked{border-left-color:var(--none);background:var(--bg)}.tile.not-checked .state{color:var(--none)}
.tile table{margin:0}
.failed-only tr.passed,.failed-only tr.not-run,.failed-only .tile.all-passed,.failed-only .tile.not-checked{display:none}
footer{margin-top:32px;color:var(--none);font-size:12px}
@media print{body{padding:0}.filter{display:none}.tile{break-inside:avoid}.tile[open]{break-before:auto}tr{break-inside:avoid}}
)css";

// Opens closed boxes for printing (and closes them again after), and the
// "failed only" switch.
constexpr const char* kScript = R"js(
(function(){
var only=document.getElementById('failed-only');
if(only)only.addEventListener('change',function(){document.body.classList.toggle('failed-only',only.checked);});
document.querySelectorAll('time[datetime]').forEach(function(t){var d=new Date(t.getAttribute('datetime'));
if(!isNaN(d)){var l=document.createElement('span');l.className='local';l.textContent=' (本地 local '+d.toLocaleString()+')';t.after(l);}});
var opened=[];
window.addEventListener('beforeprint',function(){document.querySelectorAll('details:not([open])').forEach(function(d){d.open=true;opened.push(d);});});
window.addEventListener('afterprint',function(){opened.forEach(function(d){d.open=false;});opened=[];});
})();
)js";

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b & c
// becomes a&lt;b &amp; c. Both kinds of quote are replaced, which lets the result stand inside a
// quoted attribute. Bytes of multi-byte UTF-8 characters match none of the cases and are copied
// unchanged.
std::string escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

// The titles are inserted without escaping in the section headings, so they have to stay free of
// HTML's special characters. Section names not listed here share the last title but still get a
// table of their own, told apart by data-section.
const char* sectionTitle(const std::string& section) {
  if (section == "hosts") return "主机状态 hosts";
  if (section == "services") return "box服务状态 services";
  if (section == "ports") return "box端口监听状态 ports";
  if (section == "addresses") return "box信令及媒体地址状态 addresses";
  if (section == "cluster") return "集群端口状态 cluster";
  if (section == "boxes") return "挂载box信息 boxes";
  if (section == "configuration") return "box配置 configuration";
  return "其他 other";
}

const char* mark(results::Verdict v) {
  switch (v) {
    case results::Verdict::Passed: return "✔ 正常";
    case results::Verdict::Failed: return "✘ 不通";
    case results::Verdict::NotRun: return "– 无";
  }
  return "";
}

// cls is used both as a CSS class and as the tile's data-state value; words is what the reader
// sees on the tile.
struct StateText {
  const char* cls;
  const char* words;
};

StateText stateText(BoxState s) {
  switch (s) {
    case BoxState::AllPassed: return {"all-passed", "全部正常 all passed"};
    case BoxState::SomeFailed: return {"some-failed", "部分不通 some failed"};
    case BoxState::Unreachable: return {"unreachable", "不通 unreachable"};
    case BoxState::NotChecked: return {"not-checked", "未检查 not checked"};
  }
  return {"not-checked", ""};
}

// The longest time sets one scale for the bars of the whole page, so bars in different tables can
// be compared. Checks without a time are passed over, and 0 comes back when none has one.
long long longestCheck(const results::RunResults& results) {
  long long most = 0;
  for (const auto& c : results.checks)
    if (c.elapsedMs) most = std::max(most, *c.elapsedMs);
  return most;
}

// An address that may break after its separators, not inside a word.
std::string breakable(const std::string& text) {
  std::string out;
  for (char ch : text) {
    out += ch;
    if (ch == '/' || ch == '?' || ch == '&' || ch == '.' || ch == ':' || ch == '=') out += "<wbr>";
  }
  return out;
}

// Appends one table row to out. withSection must have the value that table() used for the heading,
// otherwise the cells shift against their columns.
void row(const util::Secrets* k, std::string& out, const results::CheckRecord& c, long long longest, bool withSection) {
  out += "<tr class=\"";
  // The verdict's name becomes the row's class, which the mark colours and the failed-only filter
  // select on.
  out += verdictName(c.verdict);
  // The id is the target of the links in the failed list, so it must keep the same check- prefix
  // and index as the href written there.
  out += "\" id=\"check-" + std::to_string(c.index) + "\" data-index=\"" + std::to_string(c.index) + "\"><td class=\"mark\">";
  out += mark(c.verdict);
  out += "</td>";
  if (withSection) out += "<td>" + escape(sectionTitle(c.section)) + "</td>";
  out += "<td>" + htmlText(k, c.label) + "</td><td class=\"addr\">" + breakable(htmlText(k, c.address)) + "</td><td class=\"detail\">";
  // Kind and detail are joined before htmlText(), so masking sees the whole sentence. An empty
  // detail leaves out the colon as well, and verdicts other than Failed leave the cell empty.
  if (c.verdict == results::Verdict::Failed) out += htmlText(k, std::string(results::failureKindName(c.kind)) + (c.detail.empty() ? "" : ": " + c.detail));
  out += "</td><td class=\"time\">";
  if (c.elapsedMs) {
    // Scales the time to at most 80 pixels, multiplying before the integer division so the
    // fraction is not lost early. With a longest time of 400 ms, 120 ms gives 24 pixels; 3 ms
    // would give 0 and is raised to 1 so the bar stays visible. A longest time of 0 skips the
    // division.
    const long long width = longest > 0 ? std::max<long long>(1, *c.elapsedMs * 80 / longest) : 1;
    out += "<span class=\"bar\" style=\"width:" + std::to_string(width) + "px\"></span>" +
           std::to_string(*c.elapsedMs) + " ms";
  }
  out += "</td></tr>\n";
}

// Writes five columns, or six with the section column, which is wanted where one table mixes
// sections. longest is the page-wide maximum, not that of the given checks.
void table(const util::Secrets* k, std::string& out, const std::vector<results::CheckRecord>& checks, long long longest,
           bool withSection) {
  out += "<table><thead><tr><th>状态 verdict</th>";
  if (withSection) out += "<th>部分 section</th>";
  out += "<th>项目 check</th><th>地址 address</th><th>原因 failure</th><th>用时 time</th></tr></thead><tbody>\n";
  for (const auto& c : checks) row(k, out, c, longest, withSection);
  out += "</tbody></table>\n";
}

// The passed / failed / not-run shares as one bar.
std::string summaryBar(const results::RunResults& r) {
  // At least 1, so a run without checks does not divide by zero: the three shares are then 0 wide
  // and just the pale background shows.
  const double total = static_cast<double>(std::max<std::size_t>(r.checks.size(), 1));
  const double w = 400;
  // Each share starts where the one before it ends. With 6 passed, 3 failed and 1 not run out of
  // 10, the widths are 240, 120 and 40, and the rectangles start at 0, 240 and 360.
  const double p = w * r.passed / total, f = w * r.failed / total, n = w * r.notRun / total;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<svg class=\"summary-bar\" width=\"400\" height=\"12\" viewBox=\"0 0 400 12\" role=\"img\" "
                "aria-label=\"passed %zu, failed %zu, not run %zu\"><rect width=\"400\" height=\"12\" fill=\"#eaeef2\"/>"
                "<rect x=\"0\" width=\"%.1f\" height=\"12\" fill=\"#1a7f37\"/><rect x=\"%.1f\" width=\"%.1f\" height=\"12\" "
                "fill=\"#cf222e\"/><rect x=\"%.1f\" width=\"%.1f\" height=\"12\" fill=\"#8c959f\"/></svg>\n",
                r.passed, r.failed, r.notRun, p, p, f, p + f, n);
  return buf;
}

// The difference is cut to whole milliseconds, then divided by 1000.0 to keep the decimals: 61005
// ms reads 61.005 s.
std::string duration(const RunInfo& info) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(info.ended - info.started).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f s", ms / 1000.0);
  return buf;
}

}  // namespace

// The order matters. Masking comes first because escaping changes the text: a credential a&b would
// already read a&amp;b. Escaping comes last so that it also covers whatever the two earlier steps
// put into the text.
std::string htmlText(const util::Secrets* k, const std::string& s) { return escape(util::visible(util::mask(s, k))); }

// These words differ from the tile classes in stateText(), which says all-passed and some-failed
// for the first two states. A new state needs an entry in both functions.
const char* boxVerdictName(BoxState state) {
  switch (state) {
    case BoxState::AllPassed: return "passed";
    case BoxState::SomeFailed: return "failed";
    case BoxState::Unreachable: return "unreachable";
    case BoxState::NotChecked: return "not-checked";
  }
  return "not-checked";
}

// Sums up a box from its verdicts; not-run checks count on neither side. Three passed and one
// failed give SomeFailed, two failed alone give Unreachable, and a list that is empty or holds
// just not-run checks gives NotChecked.
BoxState boxState(const std::vector<results::CheckRecord>& checks) {
  std::size_t passed = 0, failed = 0;
  bool configFailed = false;
  for (const auto& c : checks) {
    // A record in this section decides the result by its presence, whatever its verdict and
    // whatever the other checks say.
    if (c.section == "configuration") configFailed = true;
    if (c.verdict == results::Verdict::Passed) ++passed;
    if (c.verdict == results::Verdict::Failed) ++failed;
  }
  // This test has to precede the one for no passes, or a box without a single result would be
  // reported as unreachable.
  if (configFailed || passed + failed == 0) return BoxState::NotChecked;
  if (passed == 0) return BoxState::Unreachable;
  return failed ? BoxState::SomeFailed : BoxState::AllPassed;
}

// Assembles the page in reading order. nonce goes into both the content policy and the script tag,
// and the browser runs the script only when the two agree.
std::string htmlReport(const RunInfo& info, const results::RunResults& results, const std::string& nonce) {
  // A plain pointer into info, which keeps ownership; it is used until the page is complete.
  const util::Secrets* const k = info.secrets.get();  // the run's credentials, hidden
  const bool cluster = info.mode == "cluster";
  const long long longest = longestCheck(results);
  std::string out;
  // An estimate that spares repeated growth of the string, not a limit on the page's size.
  out.reserve(64 * 1024 + results.checks.size() * 400);
  out += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing may be fetched, and no script runs but the page's own.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "img-src data:; script-src 'nonce-" +
         escape(nonce) + "'\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // The state first: what a tab or a mail subject shows.
  const std::string state = info.failure ? "中断 not completed"
                            : results.failed ? "✘ " + std::to_string(results.failed) + " 不通 failed"
                                             : "✔ 正常 passed";
  // An interrupted run is titled as not completed even if checks had failed by then; otherwise the
  // number of failures decides, so three failures read ✘ 3 不通 failed.
  out += "<title>" + escape(state) + " · vantor-diag " + std::string(cluster ? "集群" : "box") + "诊断报告 " +
         escape(rfc3339(info.started)) +
         "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<header>\n<h1>vantor-diag " +
         (cluster ? "集群诊断报告 cluster report" : "box诊断报告 box report") + "</h1>\n<dl class=\"meta\">";
  // The start time carries a datetime attribute, which kScript looks for to add the reader's local
  // time after it. The end time is plain text and gets no such addition.
  out += "<dt>时间 time</dt><dd><time datetime=\"" + escape(rfc3339(info.started)) + "\">" +
         escape(rfc3339(info.started)) + "</time> – " + escape(rfc3339(info.ended)) + " (" + duration(info) + ")</dd>";
  out += "<dt>模式 mode</dt><dd>" + escape(info.mode) + (info.testType.empty() ? "" : " · " + htmlText(k, info.testType)) +
         "</dd>";
  out += "<dt>地址 hosts</dt><dd>" + (info.httpHost.empty() ? std::string("无") : htmlText(k, info.httpHost)) + " · " +
         (info.httpsHost.empty() ? std::string("无") : htmlText(k, info.httpsHost)) + "</dd>";
  if (cluster) out += "<dt>box</dt><dd>" + std::to_string(results.boxes.size()) + "</dd>";
  out += "</dl>\n<div class=\"counts\"><span class=\"c-pass\" id=\"count-passed\">✔ 正常 passed " +
         std::to_string(results.passed) + "</span><span class=\"c-fail\" id=\"count-failed\">✘ 不通 failed " +
         std::to_string(results.failed) + "</span><span class=\"c-none\" id=\"count-not-run\">– 无 not run " +
         std::to_string(results.notRun) + "</span></div>\n";
  out += summaryBar(results);
  // The headline and the tiles both take a box's checks from this one grouping, so they judge a
  // box by the same records.
  const ChecksByBox byBox(results);
  if (cluster && !results.boxes.empty()) {
    std::size_t down = 0, failing = 0;
    for (const auto& b : results.boxes) {
      const BoxState s = boxState(byBox.of(b.code));
      // Being down takes precedence, so an entry is counted once. An offline box counts as down
      // even if its checks passed: of five boxes, one unreachable, one offline but passing and one
      // with some failures read 2 / 5 down and 1 with failures.
      if (s == BoxState::Unreachable || !b.online) ++down;
      else if (s == BoxState::SomeFailed) ++failing;
    }
    out += "<p class=\"headline\" id=\"headline\">" + std::to_string(down) + " / " +
           std::to_string(results.boxes.size()) + " box 不通 down" +
           (failing ? ", " + std::to_string(failing) + " 部分不通 with failures" : std::string()) + "</p>\n";
  }
  // What failed, first: each links to its row.
  if (results.failed) {
    out += "<nav class=\"failed-list\" id=\"failed-list\"><h2>不通 failed (" + std::to_string(results.failed) +
           ")</h2><ol>\n";
    for (const auto& c : results.checks) {
      if (c.verdict != results::Verdict::Failed) continue;
      // The box's code is put in front when the check has one, since the same label can occur
      // under several boxes.
      out += "<li><a href=\"#check-" + std::to_string(c.index) + "\">" +
             (c.box.empty() ? std::string() : htmlText(k, c.box) + ": ") + htmlText(k, c.label) + "</a> " +
             htmlText(k, std::string(results::failureKindName(c.kind))) + "</li>\n";
    }
    out += "</ol></nav>\n";
  }
  out += "<label class=\"filter\"><input type=\"checkbox\" id=\"failed-only\"> 只看不通 failed only</label>\n</header>\n";
  // Independent of the time-out banner below, so a run that was both stopped and timed out shows
  // the two.
  if (info.failure) {
    out += "<section class=\"banner\" id=\"failure\"><strong>运行中断 the run could not be completed</strong><pre>" +
           htmlText(k, *info.failure) + "</pre></section>\n";
  }
  if (info.timedOut)
    out += "<section class=\"banner\" id=\"timed-out\"><strong>超时 the run's time-out passed</strong>: checks still "
           "running were stopped and fail as timed-out.</section>\n";

  // The checks outside any box, section by section in report order.
  std::vector<std::string> order;
  // Collects each section name once, at its first appearance. In cluster mode the boxes section
  // gets no table here, because the tiles further down present the boxes.
  for (const auto& c : results.checks)
    if (c.box.empty() && (!cluster || c.section != "boxes") &&
        std::find(order.begin(), order.end(), c.section) == order.end())
      order.push_back(c.section);
  for (const auto& section : order) {
    std::vector<results::CheckRecord> rows;
    // Gathers a section's rows even when they are scattered through the run: hosts, ports, hosts
    // gives one hosts table with two groups of rows, followed by ports.
    for (const auto& c : results.checks)
      if (c.box.empty() && c.section == section) rows.push_back(c);
    out += "<section class=\"checks\" data-section=\"" + escape(section) + "\"><h2>" + sectionTitle(section) +
           "</h2>\n";
    table(k, out, rows, longest, false);
    out += "</section>\n";
  }

  if (cluster) {
    out += "<section id=\"boxes\"><h2>挂载box信息 boxes (" + std::to_string(results.boxes.size()) +
           ")</h2>\n<div class=\"grid\">\n";
    std::unordered_set<std::string> seen;
    for (const auto& b : results.boxes) {
      // The first entry wins, so its registered and online flags are the ones the tile shows.
      if (!seen.insert(b.code).second) continue;  // a code listed twice
      const auto rows = byBox.of(b.code);
      std::size_t passed = 0, ran = 0;
      for (const auto& c : rows) {
        // The tally leaves out checks that did not run: four passed, one failed and two not run
        // read 4 / 5.
        if (c.verdict != results::Verdict::NotRun) ++ran;
        if (c.verdict == results::Verdict::Passed) ++passed;
      }
      const StateText st = stateText(boxState(rows));
      // Written without the open attribute, so tiles start closed; kScript opens them for
      // printing.
      out += "<details class=\"tile " + std::string(st.cls) + "\" data-state=\"" + st.cls + "\"><summary>";
      out += "<span class=\"name\">" + htmlText(k, b.code) + "</span><span class=\"state\">" + st.words + "</span>";
      out += "<span class=\"sub\">注册状态 " + std::string(b.registered ? "正常" : "离线") + " · 集群探测 " +
             (b.online ? "正常" : "离线") + "</span>";
      out += "<span class=\"sub tally\">" + std::to_string(passed) + " / " + std::to_string(ran) +
             " 正常 passed</span></summary>\n";
      // A tile without checks gets a sentence in place of an empty table, and boxState() has
      // already marked it as not checked.
      if (rows.empty())
        out += "<p class=\"sub\">&nbsp;没有检查 no checks were made for this box</p>\n";
      else
        table(k, out, rows, longest, true);
      out += "</details>\n";
    }
    out += "</div>\n</section>\n";
  }
  out += "<footer>vantor-diag " + escape(info.version) +
         " · 每一行有结论的报告行即一项检查 every report line with a verdict is one check</footer>\n";
  // Placed at the end of the body because the script looks up its elements as soon as it runs. It
  // goes in unescaped, since HTML does not decode entities inside a script element.
  out += "<script nonce=\"" + escape(nonce) + "\">" + kScript + "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace vantor::report
