#include "results/records.h"

#include <cstring>

#include "os/console.h"
#include "results/run_tree.h"

namespace vantor::results {

namespace {

void add(Result r) {
  if (auto place = currentPlace()) place->add(std::move(r));
}

}  // namespace



const char* verdictName(Verdict v) {
  switch (v) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "failed";
    case Verdict::NotRun: return "not-run";
  }
  return "failed";
}

void enterSection(const std::string& section) { add(SectionMark{std::nullopt, section}); }

void enterBox(const std::string& boxCode, const std::string& section) {
  add(SectionMark{boxCode, section});
}

void checkLines(const std::string& line, std::vector<CheckRecord> checks) {
  os::printLine(line);
  const auto place = currentPlace();
  const bool showWhy = place && place->tree().options().showWhy;
  for (auto& r : checks) {
    if (r.verdict == Verdict::Failed && showWhy) {
      std::string why = "    原因: " + std::string(failureKindName(r.kind));
      if (!r.detail.empty()) why += ": " + r.detail;
      os::printLine(why);
    }
    r.line = line;
    add(std::move(r));
  }
}

void checkLine(const std::string& line, CheckRecord r) {
  std::vector<CheckRecord> one;
  one.push_back(std::move(r));
  checkLines(line, std::move(one));
}

void silentCheck(CheckRecord r) { add(std::move(r)); }

void notReached(const std::string& section, const std::string& label) {
  CheckRecord r;
  r.section = section;
  r.label = label;
  r.verdict = Verdict::NotRun;
  r.kind = FailureKind::NotReached;
  add(std::move(r));
}

void boxRecord(const BoxRecord& b) { add(b); }

CheckRecord recordOf(const std::string& label, const CheckResult& r) {
  CheckRecord rec;
  rec.label = label;
  rec.address = r.address;
  rec.verdict = r.ok ? Verdict::Passed : Verdict::Failed;
  rec.elapsedMs = r.took.count();
  rec.certNotAfter = r.certNotAfter;
  if (r.ok) return rec;
  rec.detail = r.detail;
  if (r.kind == FailureKind::None && r.address.empty()) {
    rec.kind = FailureKind::NotConfigured;  // the line reads 不通 for a host nobody configured
    rec.detail = "no address is configured";
  } else {
    rec.kind = r.kind == FailureKind::None ? FailureKind::Other : r.kind;
  }
  return rec;
}

PackedCheck::PackedCheck(const CheckRecord& r) {
  const std::string* texts[kTexts] = {&r.box, &r.section, &r.label, &r.address, &r.detail, &r.line};
  Head h{};
  std::size_t size = sizeof h;
  for (int i = 0; i < kTexts; ++i) {
    h.length[i] = static_cast<std::uint32_t>(texts[i]->size());
    size += texts[i]->size();
  }
  h.index = r.index;
  h.verdict = r.verdict;
  h.kind = r.kind;
  h.hasElapsed = r.elapsedMs.has_value();
  h.elapsedMs = r.elapsedMs.value_or(0);
  h.hasNotAfter = r.certNotAfter.has_value();
  h.certNotAfter = r.certNotAfter.value_or(0);
  data_ = std::make_unique_for_overwrite<char[]>(size);
  std::memcpy(data_.get(), &h, sizeof h);
  char* at = data_.get() + sizeof h;
  for (const auto* t : texts) {
    std::memcpy(at, t->data(), t->size());
    at += t->size();
  }
}

PackedCheck::PackedCheck(const PackedCheck& other) {
  if (!other.data_) return;
  const std::size_t n = other.size();
  data_ = std::make_unique_for_overwrite<char[]>(n);
  std::memcpy(data_.get(), other.data_.get(), n);
}

PackedCheck& PackedCheck::operator=(const PackedCheck& other) {
  if (this != &other) *this = PackedCheck(other);
  return *this;
}

std::size_t PackedCheck::size() const {
  const Head h = head();
  std::size_t n = sizeof h;
  for (const auto l : h.length) n += l;
  return n;
}

PackedCheck::Head PackedCheck::head() const {
  Head h;
  std::memcpy(&h, data_.get(), sizeof h);
  return h;
}

CheckRecord PackedCheck::unpack() const {
  const Head h = head();
  CheckRecord r;
  std::string* texts[kTexts] = {&r.box, &r.section, &r.label, &r.address, &r.detail, &r.line};
  const char* at = data_.get() + sizeof h;
  for (int i = 0; i < kTexts; ++i) {
    texts[i]->assign(at, h.length[i]);
    at += h.length[i];
  }
  r.index = h.index;
  r.verdict = h.verdict;
  r.kind = h.kind;
  if (h.hasElapsed) r.elapsedMs = h.elapsedMs;
  if (h.hasNotAfter) r.certNotAfter = h.certNotAfter;
  return r;
}

std::string boxOf(const CheckRecord& c, const RunResults& results) {
  if (!c.box.empty() || c.section != "boxes") return c.box;
  for (const auto& b : results.boxes)
    if (b.code == c.label) return b.code;
  return "";
}

}  // namespace vantor::results
