#include "results/run_tree.h"

#include <algorithm>
#include <type_traits>
#include <unordered_set>

namespace vantor::results {

std::shared_ptr<RunTree::Place> currentPlace() {
  return std::dynamic_pointer_cast<RunTree::Place>(os::currentSink());
}

std::shared_ptr<RunTree::Place> RunTree::handle(Node* n) { return std::make_shared<Place>(shared_from_this(), n); }

std::shared_ptr<RunTree::Place> RunTree::root() {
  {
    std::lock_guard lock(m_);
    if (!started_) {
      started_ = true;
      root_.reached = true;
      cursor_.push_back({&root_, 0});
    }
  }
  return handle(&root_);
}

std::shared_ptr<RunTree::Place> RunTree::loose() {
  std::lock_guard lock(m_);
  loose_.push_back(std::make_unique<Node>());
  return handle(loose_.back().get());
}

void RunTree::write(Node* n, std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(m_);
  // The place the console is at, with nothing of it left to put out: the
  // text goes straight out.
  if (!cursor_.empty() && cursor_.back().node == n && cursor_.back().next == n->entries.size()) {
    out_(text);
    return;
  }
  if (!n->entries.empty())
    if (auto* last = std::get_if<std::string>(&n->entries.back())) {
      last->append(text);
      return;
    }
  n->entries.emplace_back(std::string(text));
}

void RunTree::add(Node* n, Result r) {
  std::lock_guard lock(m_);
  if (options_.keepRecords) {
    if (const auto* check = std::get_if<CheckRecord>(&r)) {
      // The check before, when it is the entry before: what the two have in
      // common is kept once. Entries stay in their order for good (a fold
      // moves a place's entries together), so the two stay side by side.
      const PackedCheck* before = n->entries.empty() ? nullptr : std::get_if<PackedCheck>(&n->entries.back());
      n->entries.emplace_back(PackedCheck(*check, before));
    } else {
      n->entries.emplace_back(std::make_unique<Result>(std::move(r)));
    }
  } else if (const auto* check = std::get_if<CheckRecord>(&r)) {
    n->entries.emplace_back(Counted{check->verdict, check->kind});
  } else {
    return;  // a listed box or a section mark: only records read them
  }
  if (!cursor_.empty() && cursor_.back().node == n) advance();
}

std::shared_ptr<RunTree::Place> RunTree::open(Node* n) {
  Node* child;
  {
    std::lock_guard lock(m_);
    auto node = std::make_unique<Node>();
    node->parent = n;
    child = node.get();
    n->entries.emplace_back(std::move(node));
    if (!cursor_.empty() && cursor_.back().node == n) advance();
  }
  return handle(child);
}

void RunTree::adopt(Node* parent, Node* loose) {
  std::lock_guard lock(m_);
  auto it = std::find_if(loose_.begin(), loose_.end(), [loose](const auto& p) { return p.get() == loose; });
  if (it == loose_.end()) return;
  (*it)->parent = parent;
  parent->entries.emplace_back(std::move(*it));
  loose_.erase(it);
  if (!cursor_.empty() && cursor_.back().node == parent) advance();
}

void RunTree::close(Node* n) {
  std::lock_guard lock(m_);
  n->closed = true;
  if (!cursor_.empty() && cursor_.back().node == n) advance();
}

void RunTree::markRaised(Node* n) {
  std::lock_guard lock(m_);
  n->raised = true;
}

void RunTree::advance() {
  bool moved = false;
  while (!cursor_.empty()) {
    Cursor& at = cursor_.back();
    if (at.next == at.node->entries.size()) {
      // A place a failure was raised in is where the report ends: the
      // console goes no further, closed or not.
      if (!at.node->closed || at.node->raised) break;
      compact(at.node);
      cursor_.pop_back();  // done with it: on to what follows it
      if (!cursor_.empty()) fold(cursor_.back());
      moved = true;
      continue;
    }
    Entry& e = at.node->entries[at.next++];
    if (auto* text = std::get_if<std::string>(&e)) {
      out_(*text);
      std::string().swap(*text);  // gone out: only the results are kept
    } else if (auto* child = std::get_if<std::unique_ptr<Node>>(&e)) {
      (*child)->reached = true;
      cursor_.push_back({child->get(), 0});
      moved = true;
    }
  }
  if (moved) moved_.notify_all();
}

void RunTree::compact(Node* n) {
  // Text that has gone out is empty; a place nobody holds gets none more.
  std::erase_if(n->entries, [](const Entry& e) {
    const auto* text = std::get_if<std::string>(&e);
    return text && text->empty();
  });
  n->entries.shrink_to_fit();
}

void RunTree::fold(Cursor& parent) {
  auto& entries = parent.node->entries;
  const std::size_t at = parent.next - 1;
  auto* child = std::get_if<std::unique_ptr<Node>>(&entries[at]);
  if (!child) return;
  Node& n = **child;
  // A place whose results end the report stays whole, and so does every
  // place around one.
  if (n.raised) return;
  for (const Entry& e : n.entries)
    if (std::holds_alternative<std::unique_ptr<Node>>(e)) return;
  if (!options_.keepRecords) {
    Tally t;
    for (const Entry& e : n.entries) {
      if (const auto* c = std::get_if<Counted>(&e)) {
        if (!plannedOnly(c->verdict, c->kind)) t.count(c->verdict);
      } else if (const auto* inner = std::get_if<Tally>(&e)) {
        t += *inner;
      }
    }
    if (at > 0)
      if (auto* before = std::get_if<Tally>(&entries[at - 1])) {
        *before += t;
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
        --parent.next;
        return;
      }
    entries[at] = t;
    return;
  }
  std::vector<Entry> kept;
  kept.reserve(n.entries.size());
  for (Entry& e : n.entries)
    if (!std::holds_alternative<std::string>(e)) kept.push_back(std::move(e));  // text: gone out, empty
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));  // the node goes with it
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(kept.begin()),
                 std::make_move_iterator(kept.end()));
  parent.next = parent.next - 1 + kept.size();
}

bool RunTree::waitReached(Node* n, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_);
  return moved_.wait_until(lock, deadline, [n] { return n->reached; });
}

std::size_t RunTree::heldEntries() const {
  std::lock_guard lock(m_);
  std::size_t held = 0;
  std::vector<const Node*> stack{&root_};
  for (const auto& n : loose_) stack.push_back(n.get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    held += n->entries.size();
    for (const Entry& e : n->entries)
      if (const auto* child = std::get_if<std::unique_ptr<Node>>(&e)) stack.push_back(child->get());
  }
  return held;
}

RunResults RunTree::results(bool records) const {
  std::lock_guard lock(m_);
  return gather(*this, records);
}

RunResults RunTree::takeResults() {
  std::lock_guard lock(m_);
  return gather(*this, true);
}

template <class Tree>
RunResults RunTree::gather(Tree& tree, bool records) {
  // Taken: each record moves out and its entry lets go of it.
  constexpr bool take = !std::is_const_v<Tree>;
  RunResults out;
  if (records) {
    std::size_t checks = 0;
    std::vector<const Node*> stack{&tree.root_};
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      for (const Entry& e : n->entries) {
        if (const auto* child = std::get_if<std::unique_ptr<Node>>(&e)) stack.push_back(child->get());
        if (const auto* packed = std::get_if<PackedCheck>(&e); packed && *packed) ++checks;
      }
    }
    out.checks.reserve(checks);
  }
  std::string box;
  std::string section = "addresses";  // a probe by address has no heading before it
  // A box the box list names again: its row and its section are the list's
  // repeats (the documents keep the first occurrence).
  std::unordered_set<std::string> sectionsSeen, rowsSeen;
  bool repeatedBox = false;
  auto noteRepeat = [&out, &box, &section, &repeatedBox, &rowsSeen] {
    const std::size_t at = out.checks.size() - 1;
    if (box.empty() && section == "boxes") {
      if (!rowsSeen.insert(out.checks[at].label).second) out.repeats.push_back(at);
    } else if (repeatedBox) {
      out.repeats.push_back(at);
    }
  };
  // Depth first, in entry order: report order.
  bool ended = false;  // a failure ended the report: what follows was not reached
  // Stopped, or planned and never started: a not-reached check, counted nowhere.
  auto notReached = [&ended](Verdict v, FailureKind k) { return ended || plannedOnly(v, k); };
  using NodeT = std::conditional_t<take, Node, const Node>;
  std::vector<std::pair<NodeT*, std::size_t>> stack{{&tree.root_, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->entries.size()) {
      if (node->raised) ended = true;
      stack.pop_back();
      continue;
    }
    auto& e = node->entries[next++];
    if (const auto* child = std::get_if<std::unique_ptr<Node>>(&e)) {
      stack.emplace_back(child->get(), 0);
      continue;
    }
    if (const auto* tally = std::get_if<Tally>(&e)) {
      if (!ended) out += *tally;
      continue;
    }
    if (const auto* counted = std::get_if<Counted>(&e)) {
      if (!notReached(counted->verdict, counted->kind)) out.count(counted->verdict);
      continue;
    }
    if (auto* check = std::get_if<PackedCheck>(&e)) {
      if (!*check) continue;  // taken
      if (!records) {
        if (!notReached(check->verdict(), check->kind())) out.count(check->verdict());
        continue;
      }
      const bool listed = !notReached(check->verdict(), check->kind());
      // Read here with the entry before, the check it may share texts with.
      const PackedCheck* before = next >= 2 ? std::get_if<PackedCheck>(&node->entries[next - 2]) : nullptr;
      if constexpr (take) {
        // The check after that shares this one's texts stays beside it in
        // the list when both go there; otherwise it stands alone before
        // this one goes.
        auto* after = next < node->entries.size() ? std::get_if<PackedCheck>(&node->entries[next]) : nullptr;
        if (after && *after && after->sharesTexts() && !(listed && !notReached(after->verdict(), after->kind())))
          after->standAlone(*check);
      }
      if (listed) {
        // Its box and section are the list's to hold; taken, it moves there.
        if constexpr (take) {
          PackedCheck moved = std::move(*check);
          moved.setIndex(out.checks.size() + 1);
          out.add(std::move(moved), box, section);
        } else {
          CheckRecord r = check->unpack(before);
          r.box = box;
          if (r.section.empty()) r.section = section;
          r.index = out.checks.size() + 1;
          out.add(r);
        }
        noteRepeat();
        continue;
      }
      // Not reached: only what it was.
      CheckRecord r = check->unpack(before);
      if constexpr (take) check->reset();
      CheckRecord planned;
      planned.box = box;
      planned.section = r.section.empty() ? section : r.section;
      planned.label = std::move(r.label);
      planned.netClass = r.netClass;
      planned.address = std::move(r.address);
      planned.verdict = Verdict::NotRun;
      planned.kind = FailureKind::NotReached;
      out.notReached.push_back(std::move(planned));
      continue;
    }
    const auto* held = std::get_if<std::unique_ptr<Result>>(&e);
    if (!held || !*held) continue;
    if (const auto* mark = std::get_if<SectionMark>(held->get())) {
      if (mark->box) {
        box = *mark->box;
        repeatedBox = records && !sectionsSeen.insert(box).second;
      }
      section = mark->section;
    } else if (const auto* b = std::get_if<BoxRecord>(held->get())) {
      if (!ended && records) out.boxes.push_back(*b);
    }
  }
  return out;
}

}  // namespace vantor::results
