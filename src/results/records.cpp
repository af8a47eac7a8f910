/*
 * Records a run's checks and keeps them in a compact form. The report functions hand section
 * marks, checks and boxes to the place the calling thread holds in the run's tree, so a thread
 * needs that place first. PackedCheck squeezes a record into one allocation and may leave out
 * texts equal to those of the check before it; CheckList keeps such checks side by side and
 * rebuilds full records on reading. The packing constructor writes the byte layout that head
 * reads, so the two must change together. firstOccurrences and boxOf work on the collected
 * results.
 */
#include "results/records.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "os/console.h"
#include "results/run_tree.h"

namespace vantor::results {

namespace {

// A record belongs to the run whose place the thread writes into; one
// without a place is a thread started without its check's place, a fault.
void add(Result r) {
  auto place = currentPlace();
  if (!place) throw std::logic_error("a check's record written outside a run's tree");
  place->add(std::move(r));
}

}  // namespace



const char* netClassName(NetClass c) {
  switch (c) {
    case NetClass::None: return "";
    case NetClass::Inner: return "inner";
    case NetClass::Outer: return "outer";
    case NetClass::Private: return "private";
  }
  return "";
}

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

// Prints the line once, then handles the checks in order, so the reasons stand under the line in
// the order of the records. Each record gets the same line, which PackedCheck can later share
// between neighbours.
void checkLines(const std::string& line, std::vector<CheckRecord> checks) {
  os::printLine(line);
  const auto place = currentPlace();
  // A missing place only turns the reasons off here; add throws for it at the first check.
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
  // Moved in by push_back, because an initializer list would copy the record.
  std::vector<CheckRecord> one;
  one.push_back(std::move(r));
  checkLines(line, std::move(one));
}

void silentCheck(CheckRecord r) { add(std::move(r)); }

void notReached(const std::string& section, const std::string& label) {
  CheckRecord r;
  r.section = section;
  r.label = label;
  // plannedOnly recognises the record by this verdict and the kind below together.
  r.verdict = Verdict::NotRun;
  r.kind = FailureKind::NotReached;
  add(std::move(r));
}

void boxRecord(const BoxRecord& b) { add(b); }

// The head as it is kept: a byte of flags (the verdict, whether the times
// are set), the kind, the index in four bytes, then the times and the
// texts' lengths as variable-length numbers (seven bits a byte; the times
// zigzag, so small negative ones stay small; a length's lowest bit says the
// text is the check before's). 10 to 20 bytes, where the head as numbers
// is 56.
namespace {

// Bits 0 and 1 of the flags hold the verdict, bits 2 to 4 say which times follow, bits 5 and 6
// hold the class. A failed check with a time and class Outer gives 1 + 4 + 64 = 69.
constexpr unsigned char kHasElapsed = 4, kHasNotAfter = 8, kHasChainNotAfter = 16;
constexpr int kNetClassShift = 5;  // two bits: the network class
constexpr std::size_t kFixed = 6;  // flags, kind, index

// Maps 0, -1, 1, -2 to 0, 1, 2, 3: the sign moves to the lowest bit, so a small negative number
// needs few bytes.
std::uint64_t zigzag(long long v) { return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63); }
long long unzigzag(std::uint64_t v) { return static_cast<long long>(v >> 1) ^ -static_cast<long long>(v & 1); }

// Writes the lowest seven bits first; a set high bit says another byte follows. 300 becomes 0xAC
// 0x02.
void putNumber(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Leaves the pointer just behind the number, ready for the next read. It checks no end, so it must
// start at a number putNumber wrote.
std::uint64_t getNumber(const char*& at) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return v;
  }
}

}  // namespace

PackedCheck::PackedCheck(const CheckRecord& r, const PackedCheck* before) {
  // This order is part of the layout: unpack lists the texts in the same order, and text finds
  // them by position.
  const std::string* texts[kTexts] = {&r.section, &r.label, &r.address, &r.detail, &r.line};
  // A shared text is held as an empty one, and an empty text is never
  // shared, so only a text the check before holds itself is: a check is
  // read with the one before it alone.
  bool shared[kTexts] = {};
  if (before && *before) {
    const Head b = before->head();
    // Of four checks in a row with the same line, the first holds it, the second shares it, the
    // third holds its own copy again and the fourth shares that.
    for (int i = 0; i < kTexts; ++i) shared[i] = !texts[i]->empty() && before->text(b, i) == *texts[i];
  }
  std::string head(kFixed, '\0');
  head[0] = static_cast<char>(static_cast<unsigned char>(r.verdict) | (r.elapsedMs ? kHasElapsed : 0) |
                              (r.certNotAfter ? kHasNotAfter : 0) | (r.chainNotAfter ? kHasChainNotAfter : 0) |
                              (static_cast<unsigned char>(r.netClass) << kNetClassShift));
  head[1] = static_cast<char>(r.kind);
  // Kept at a fixed width and offset so that setIndex can overwrite it in place; the value is
  // narrowed to 32 bits.
  const auto index = static_cast<std::uint32_t>(r.index);
  std::memcpy(head.data() + 2, &index, sizeof index);
  if (r.elapsedMs) putNumber(head, zigzag(*r.elapsedMs));
  // The chain's date that follows is stored relative to this one. If it is 100 seconds earlier,
  // -100 becomes 199 and takes two bytes, where a present-day date takes five.
  if (r.certNotAfter) putNumber(head, zigzag(*r.certNotAfter));
  // mostly the same date: kept as the difference
  if (r.chainNotAfter) putNumber(head, zigzag(*r.chainNotAfter - r.certNotAfter.value_or(0)));
  std::size_t size = 0;
  for (int i = 0; i < kTexts; ++i) {
    const std::size_t n = shared[i] ? 0 : texts[i]->size();
    // A text of 12 bytes is written as 24, an empty one as 0 and a shared one as 1, so empty and
    // shared stay distinct.
    putNumber(head, (static_cast<std::uint64_t>(n) << 1) | (shared[i] ? 1 : 0));
    size += n;
  }
  // The bytes start uninitialised; the copies below fill the head and then exactly the texts
  // counted in size.
  data_ = std::make_unique_for_overwrite<char[]>(head.size() + size);
  std::memcpy(data_.get(), head.data(), head.size());
  char* at = data_.get() + head.size();
  for (int i = 0; i < kTexts; ++i) {
    if (shared[i]) continue;
    std::memcpy(at, texts[i]->data(), texts[i]->size());
    at += texts[i]->size();
  }
}

// Copies the bytes as they are, so a copy that shares texts still needs the same check before it.
// An empty source gives an empty copy.
PackedCheck::PackedCheck(const PackedCheck& other) {
  if (!other.data_) return;
  const std::size_t n = other.size();
  data_ = std::make_unique_for_overwrite<char[]>(n);
  std::memcpy(data_.get(), other.data_.get(), n);
}

PackedCheck& PackedCheck::operator=(const PackedCheck& other) {
  // The copy is complete before the old data is released, so a failed allocation leaves this check
  // unchanged.
  if (this != &other) *this = PackedCheck(other);
  return *this;
}

// The length is not stored but worked out from the head; shared texts count as 0.
std::size_t PackedCheck::size() const {
  const Head h = head();
  std::size_t n = h.textsAt;
  for (const auto l : h.length) n += l;
  return n;
}

void PackedCheck::setIndex(std::size_t index) {
  const auto i = static_cast<std::uint32_t>(index);
  std::memcpy(data_.get() + 2, &i, sizeof i);
}

// Opens a stretch only when the box or section changes. It takes the present size as the start, so
// it has to run before the check is appended.
void CheckList::stretch(const std::string& box, const std::string& section) {
  if (!stretches_.empty() && stretches_.back().box == box && stretches_.back().section == section) return;
  stretches_.push_back({packed_.size(), box, section});
}

void CheckList::push_back(const CheckRecord& c) {
  stretch(c.box, c.section);
  // Packed without a neighbour, so this check holds all its texts, its section included.
  packed_.emplace_back(c);
}

void CheckList::push_back(PackedCheck c, const std::string& box, const std::string& section) {
  stretch(box, section);
  packed_.push_back(std::move(c));
}

CheckRecord CheckList::operator[](std::size_t i) const {
  CheckRecord r = packed_[i].unpack(i > 0 ? &packed_[i - 1] : nullptr);
  // the last stretch that starts at or before i
  const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), i,
                                      [](std::size_t at, const Stretch& s) { return at < s.from; });
  // There is always a stretch to step back to, since the first check appended opens one at 0. With
  // stretches from 0 and 5, check 4 falls in the first and check 5 in the second.
  const Stretch& s = *(after - 1);
  r.box = s.box;
  // A section the check names itself wins over the stretch's.
  if (r.section.empty()) r.section = s.section;
  return r;
}

// Read straight from the first two bytes without decoding the head; the check must not be empty.
Verdict PackedCheck::verdict() const { return static_cast<Verdict>(static_cast<unsigned char>(data_[0]) & 3); }
FailureKind PackedCheck::kind() const { return static_cast<FailureKind>(static_cast<unsigned char>(data_[1])); }

// The numbers have no fixed offsets, so they must be read in the order they were written, each one
// only if its flag is set.
PackedCheck::Head PackedCheck::head() const {
  Head h{};
  const char* p = data_.get();
  const auto flags = static_cast<unsigned char>(p[0]);
  h.verdict = static_cast<Verdict>(flags & 3);
  h.netClass = static_cast<NetClass>((flags >> kNetClassShift) & 3);
  h.kind = static_cast<FailureKind>(static_cast<unsigned char>(p[1]));
  std::uint32_t index = 0;
  std::memcpy(&index, p + 2, sizeof index);
  h.index = index;
  const char* at = p + kFixed;
  h.hasElapsed = flags & kHasElapsed;
  if (h.hasElapsed) h.elapsedMs = unzigzag(getNumber(at));
  h.hasNotAfter = flags & kHasNotAfter;
  if (h.hasNotAfter) h.certNotAfter = unzigzag(getNumber(at));
  h.hasChainNotAfter = flags & kHasChainNotAfter;
  // Adds back what the constructor subtracted: the certificate's date, or 0 where there is none.
  if (h.hasChainNotAfter) h.chainNotAfter = unzigzag(getNumber(at)) + (h.hasNotAfter ? h.certNotAfter : 0);
  for (int i = 0; i < kTexts; ++i) {
    const std::uint64_t v = getNumber(at);
    h.shared[i] = v & 1;
    h.length[i] = static_cast<std::uint32_t>(v >> 1);
  }
  h.textsAt = static_cast<std::size_t>(at - p);
  return h;
}

// The view points into data_, so it lasts only as long as this check keeps its allocation.
std::string_view PackedCheck::text(const Head& h, int i) const {
  std::size_t at = h.textsAt;
  for (int j = 0; j < i; ++j) at += h.length[j];
  return {data_.get() + at, h.length[i]};
}

bool PackedCheck::sharesTexts() const {
  const Head h = head();
  return std::any_of(std::begin(h.shared), std::end(h.shared), [](bool s) { return s; });
}

// unpack builds a full record before the assignment replaces the data it reads from. Its empty box
// loses nothing, as a packed check never holds one.
void PackedCheck::standAlone(const PackedCheck& before) {
  if (!sharesTexts()) return;
  *this = PackedCheck(unpack(&before));
}

CheckRecord PackedCheck::unpack(const PackedCheck* before) const {
  const Head h = head();
  CheckRecord r;
  std::string* texts[kTexts] = {&r.section, &r.label, &r.address, &r.detail, &r.line};
  std::optional<Head> b;
  for (int i = 0; i < kTexts; ++i) {
    if (!h.shared[i]) {
      texts[i]->assign(text(h, i));
      continue;
    }
    if (!before || !*before) throw std::logic_error("a packed check read without the check it shares texts with");
    // Decoded at the first shared text and reused for the others.
    if (!b) b = before->head();
    texts[i]->assign(before->text(*b, i));
  }
  r.index = h.index;
  r.verdict = h.verdict;
  r.netClass = h.netClass;
  r.kind = h.kind;
  if (h.hasElapsed) r.elapsedMs = h.elapsedMs;
  if (h.hasNotAfter) r.certNotAfter = h.certNotAfter;
  if (h.hasChainNotAfter) r.chainNotAfter = h.chainNotAfter;
  return r;
}

RunResults firstOccurrences(const RunResults& results) {
  RunResults out;
  out.notReached = results.notReached;
  std::unordered_set<std::string> listed;
  for (const auto& b : results.boxes)
    if (listed.insert(b.code).second) out.boxes.push_back(b);
  out.checks.reserve(results.checks.size() - results.repeats.size());
  // One pass is enough because the indices in repeats ascend. With five checks and repeats 2 and
  // 3, checks 0, 1 and 4 remain.
  auto repeat = results.repeats.begin();
  for (std::size_t i = 0; i < results.checks.size(); ++i) {
    if (repeat != results.repeats.end() && *repeat == i) {
      ++repeat;
      continue;
    }
    out.checks.push_back(results.checks[i]);
  }
  // Copies only the counts. The loop appends to the list directly instead of calling add, and the
  // totals still include the repeats, so they can exceed the number of checks here.
  static_cast<VerdictCounts&>(out) = results;
  return out;
}

std::string boxOf(const CheckRecord& c, const RunResults& results) {
  // Only a row of the box list goes on to the search by label; a label no listed box has, such as
  // that of a failed list fetch, ends in "".
  if (!c.box.empty() || c.section != "boxes") return c.box;
  for (const auto& b : results.boxes)
    if (b.code == c.label) return b.code;
  return "";
}

}  // namespace vantor::results
