/*
 * Numbers the places with ids that only grow and holds just those from first_ on. A Slot passes
 * its id with each call: the front id goes straight to the output, later ids are buffered, and
 * close moves the front on and wakes waitOut. One mutex guards this and stays held while the
 * output is called, so a nested sequence takes its parent's lock inside its own.
 */
#include "report/ordered_output.h"

namespace vantor::report {

// The lambdas hold raw pointers, which parent_ keeps valid. out_ and recordOut_ are declared
// before parent_, so both read the pointer before it is moved from.
OrderedOutput::OrderedOutput(std::shared_ptr<Slot> parent)
    : out_([p = parent.get()](std::string_view t) { p->write(t); }),
      recordOut_([p = parent.get()](const std::any& item) { p->record(item); }),
      parent_(std::move(parent)) {}

std::shared_ptr<OrderedOutput::Slot> OrderedOutput::append() {
  std::lock_guard lock(m_);
  places_.emplace_back();
  // With first_ at 3 and two places after the emplace, the new id is 4.
  return std::make_shared<Slot>(shared_from_this(), first_ + places_.size() - 1);
}

void OrderedOutput::write(std::uint64_t id, std::string_view text) {
  std::lock_guard lock(m_);
  // A place that has gone out already (or the first one) streams.
  if (id <= first_) {
    out_(text);
    return;
  }
  places_[id - first_].pending.append(text);
}

void OrderedOutput::record(std::uint64_t id, std::any item) {
  std::lock_guard lock(m_);
  if (id <= first_) {
    recordOut_(item);
    return;
  }
  places_[id - first_].pendingRecords.push_back(std::move(item));
}

bool OrderedOutput::waitOut(std::uint64_t id, std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(m_);
    if (!moved_.wait_until(lock, deadline, [&] { return id <= first_; })) return false;
  }
  // The lock is released by now, so writers here go on while the parent is waited for.
  return !parent_ || parent_->waitOut(deadline);
}

void OrderedOutput::close(std::uint64_t id) {
  std::lock_guard lock(m_);
  if (id < first_) return;
  places_[id - first_].closed = true;
  // Every closed place at the front goes; the next one puts out what it kept
  // and streams from now on.
  while (!places_.empty() && places_.front().closed) {
    places_.pop_front();
    ++first_;
    // first_ is now the id the next append will give, so that place streams at once.
    if (places_.empty()) break;
    Place& next = places_.front();
    if (!next.pending.empty()) {
      out_(next.pending);
      next.pending.clear();
      next.pending.shrink_to_fit();
    }
    for (const auto& item : next.pendingRecords) recordOut_(item);
    next.pendingRecords.clear();
  }
  moved_.notify_all();
}

}  // namespace vantor::report
