#pragma once
// Console text of checks that run at the same time, put out in report order.
//
// Each writer owns a place in the order (a Slot), taken in the order its
// text must appear. The first place still open streams its text at once;
// the places after it keep theirs until every place before them has closed,
// then put it out whole. A place closes when the last reference to its slot
// goes: the run's, the check's and those of the threads the check started
// (each carries the slot as its console sink), so text a check's reader
// writes late still lands in its place.
#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace vantor::report {

class OrderedOutput : public std::enable_shared_from_this<OrderedOutput> {
 public:
  using Out = std::function<void(std::string_view)>;
  using RecordOut = std::function<void(const std::any&)>;
  class Slot;

  // `records`: where the places' records go in their turn (by default the
  // console's record receiver).
  explicit OrderedOutput(Out out, RecordOut records = {})
      : out_(std::move(out)), recordOut_(records ? std::move(records) : RecordOut(platform::deliverRecord)) {}
  // A sequence that lives inside `parent`'s place and writes into it.
  explicit OrderedOutput(std::shared_ptr<Slot> parent);

  // A new place at the end of the order.
  std::shared_ptr<Slot> append();

 private:
  struct Place {
    std::string pending;
    std::vector<std::any> pendingRecords;
    bool closed = false;
  };
  void write(std::uint64_t id, std::string_view text);
  void record(std::uint64_t id, std::any item);
  void close(std::uint64_t id);
  bool waitOut(std::uint64_t id, std::chrono::steady_clock::time_point deadline);

  std::mutex m_;
  std::condition_variable moved_;  // the first place changed
  Out out_;
  RecordOut recordOut_;
  std::shared_ptr<Slot> parent_;  // the place this sequence lives in, if any
  std::deque<Place> places_;  // places_[0] is place `first_`, the one that streams
  std::uint64_t first_ = 0;
};

class OrderedOutput::Slot final : public platform::ConsoleSink {
 public:
  Slot(std::shared_ptr<OrderedOutput> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
  ~Slot() override { owner_->close(id_); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  void write(std::string_view text) override { owner_->write(id_, text); }
  void record(std::any item) override { owner_->record(id_, std::move(item)); }

  // Waits until what this place holds has gone out to the console (every
  // place before it, here and in the places it lives in, has closed), at
  // most until `deadline`. True when it has.
  bool waitOut(std::chrono::steady_clock::time_point deadline) { return owner_->waitOut(id_, deadline); }

 private:
  std::shared_ptr<OrderedOutput> owner_;
  std::uint64_t id_;
};

}  // namespace vantor::report
