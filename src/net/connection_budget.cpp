/*
 * Keeps the books of the connections that hold a place, and decides who gives way when places run
 * out. An entry goes from Pending through Active (login line arrived) to Session, or to Evicted
 * when pushed out, and stays in slots_ until its Slot is released. When the budget is full, a
 * newcomer displaces a pending connection or comes in as a contender, which may take a session
 * from the address with the most once its own session starts. mutex_ guards this state; the
 * callbacks run after it is unlocked, because they may come back into the budget.
 */
#include "net/connection_budget.h"

#include "metrics/counters.h"
#include "net/address_blocks.h"

namespace keldane {

// A null budget_ marks a Slot that holds nothing, so the moved-from one does not release the id a
// second time. The budget is held by plain pointer and must outlive its slots.
ConnectionBudget::Slot::Slot(Slot&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), id_(other.id_) {}

ConnectionBudget::Slot& ConnectionBudget::Slot::operator=(Slot&& other) noexcept {
  // Moving a Slot onto itself would otherwise release the id yet keep it, and the destructor would
  // release it again.
  if (this != &other) {
    if (budget_ != nullptr) budget_->Release(id_);
    budget_ = std::exchange(other.budget_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

ConnectionBudget::Slot::~Slot() {
  if (budget_ != nullptr) budget_->Release(id_);
}

std::optional<ConnectionBudget::Refusal> ConnectionBudget::Slot::SetAddress(
    const std::string& address) {
  if (budget_ == nullptr) return std::nullopt;
  return budget_->SetAddress(id_, address);
}

void ConnectionBudget::Slot::LoginLineArrived() {
  if (budget_ != nullptr) budget_->LoginLineArrived(id_);
}

ConnectionBudget::SessionStart ConnectionBudget::Slot::StartSession(ActivityTime activity) {
  if (budget_ == nullptr) return SessionStart::Started;
  return budget_->StartSession(id_, std::move(activity));
}

std::string ConnectionBudget::Slot::Explain(Refusal refusal) const {
  return budget_ == nullptr ? std::string() : budget_->Explain(refusal);
}

ConnectionBudget::ConnectionBudget(BudgetLimits limits) : limits_(limits) {}

ConnectionBudget::Admission ConnectionBudget::Admit(const std::string& address, Evict evict) {
  const std::string source = SourceOf(address);
  return AdmitThenEvict(&source, std::move(evict));
}

// The client is not known yet, so no address is charged until SetAddress names one.
ConnectionBudget::Admission ConnectionBudget::AdmitFromProxy(Evict evict) {
  return AdmitThenEvict(nullptr, std::move(evict));
}

ConnectionBudget::Admission ConnectionBudget::AdmitThenEvict(const std::string* address,
                                                             Evict evict) {
  std::vector<std::pair<Evict, Eviction>> evictions;
  Admission admission;
  {
    std::lock_guard lock(mutex_);
    admission = AdmitLocked(address, std::move(evict), evictions);
  }
  // The mutex is free again here: an evicted connection that closes itself comes back through
  // Release, which locks it.
  for (auto& [evicted, why] : evictions) {
    if (evicted) evicted(why);
  }
  return admission;
}

ConnectionBudget::Admission ConnectionBudget::AdmitLocked(
    const std::string* address, Evict evict, std::vector<std::pair<Evict, Eviction>>& evictions) {
  Admission admission;
  // Tested before anything is evicted, so an address at its own limit cannot push out another's
  // connection.
  if (address != nullptr && PendingAtLimit(*address)) {
    ServerMetrics().connections_refused_pending_per_address.Add();
    admission.refusal = Refusal::TooManyPendingFromAddress;
    return admission;
  }
  bool contender = false;
  if (InBudget() >= limits_.connections) {
    if (!pending_.empty()) {
      EvictPending(*pending_.begin(), evictions);
    } else if (address == nullptr || MayClaimShare(*address)) {
      // Contenders come on top of the budget, so they have a limit of their own. At that limit,
      // one still waiting to log in makes way; if none is waiting, the newcomer is refused.
      if (contenders_ >= limits_.contenders) {
        if (waiting_contenders_.empty()) {
          ServerMetrics().connections_refused_full.Add();
          return admission;
        }
        EvictPending(*waiting_contenders_.begin(), evictions);
      }
      // A client not yet named by its proxy gets this far on credit; SetAddress tests its share
      // once the address is known.
      contender = true;
    } else {
      ServerMetrics().connections_refused_full.Add();
      return admission;
    }
  }
  const std::uint64_t id = next_id_++;
  Entry entry;
  entry.state = State::Pending;
  entry.contender = contender;
  entry.evict = std::move(evict);
  if (address != nullptr) {
    entry.address = *address;
    ++addresses_[*address].pending;
  }
  if (contender) {
    ++contenders_;
    waiting_contenders_.insert(id);
  } else {
    pending_.insert(id);
  }
  slots_.emplace(id, std::move(entry));
  ServerMetrics().connections_pending.Add(1);
  admission.slot = Slot(this, id);
  return admission;
}

bool ConnectionBudget::HasRoom() const {
  std::lock_guard lock(mutex_);
  return slots_.size() < limits_.connections + limits_.slack;
}

void ConnectionBudget::WhenRoom(std::function<void()> notify) {
  const std::size_t capacity = limits_.connections + limits_.slack;
  // With 100 connections and a slack of 10, HasRoom is true up to 109 held, so 109 is waited for.
  // The test keeps a capacity of 0 from wrapping round.
  WhenHeldAtMost(capacity > 0 ? capacity - 1 : 0, std::move(notify));
}

void ConnectionBudget::WhenEmpty(std::function<void()> notify) {
  WhenHeldAtMost(0, std::move(notify));
}

void ConnectionBudget::WhenHeldAtMost(std::size_t held, std::function<void()> notify) {
  {
    std::lock_guard lock(mutex_);
    if (slots_.size() > held) {
      // There is one waiter at a time: a later call, for room or for empty, replaces the earlier
      // one.
      waiting_for_ = held;
      waiting_ = std::move(notify);
      return;
    }
    waiting_ = nullptr;
  }
  notify();
}

std::string ConnectionBudget::Explain(Refusal refusal) const {
  switch (refusal) {
    case Refusal::TooManyPendingFromAddress:
      return std::to_string(limits_.pending_per_address) +
             " of its connections are already waiting to log in.";
    case Refusal::Full:
      return "all " + std::to_string(limits_.connections) + " connections are sessions.";
  }
  return {};
}

std::size_t ConnectionBudget::Held() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

std::size_t ConnectionBudget::Pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size() + waiting_contenders_.size();
}

std::size_t ConnectionBudget::Evicting() const {
  std::lock_guard lock(mutex_);
  return evicting_;
}

std::size_t ConnectionBudget::Contenders() const {
  std::lock_guard lock(mutex_);
  return contenders_;
}

std::optional<ConnectionBudget::Refusal> ConnectionBudget::SetAddress(std::uint64_t id,
                                                                      const std::string& named) {
  const std::string address = SourceOf(named);
  std::lock_guard lock(mutex_);
  Entry& entry = slots_.at(id);
  // An evicted connection is about to be closed: it counts nowhere.
  if (entry.state != State::Pending || !entry.address.empty()) return std::nullopt;
  // This connection is not in the count yet, as its address was empty. A refusal leaves it pending
  // and holding its slot until the caller closes it.
  if (PendingAtLimit(address)) {
    ServerMetrics().connections_refused_pending_per_address.Add();
    return Refusal::TooManyPendingFromAddress;
  }
  if (entry.contender && !MayClaimShare(address)) {
    ServerMetrics().connections_refused_full.Add();
    return Refusal::Full;
  }
  entry.address = address;
  ++addresses_[address].pending;
  return std::nullopt;
}

void ConnectionBudget::LoginLineArrived(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  Entry& entry = slots_.at(id);
  if (entry.state == State::Pending) {
    // The entry keeps its contender flag and its part in contenders_: it still has to win a place
    // in StartSession.
    StopPending(entry, id);
  } else if (entry.state == State::Evicted) {
    // The line beat the eviction: the connection stays, where it was.
    --evicting_;
    // MarkEvicted took it off this count but left the flag, so the flag tells what to restore.
    if (entry.contender) ++contenders_;
  } else {
    return;
  }
  entry.state = State::Active;
}

ConnectionBudget::SessionStart ConnectionBudget::StartSession(std::uint64_t id,
                                                              ActivityTime activity) {
  // Declared outside the locked block: these may end up as the last references to the activities,
  // whose destructors then run with the mutex free.
  Readings readings;
  std::optional<std::pair<Evict, Eviction>> eviction;
  {
    std::lock_guard lock(mutex_);
    Entry& entry = slots_.at(id);
    if (entry.state != State::Active) return SessionStart::Full;
    if (limits_.sessions_per_address > 0 &&
        SessionsOf(entry.address) >= limits_.sessions_per_address) {
      return SessionStart::AddressHasMost;
    }
    if (entry.contender) {
      // A place may have come free since admission, and then nobody is evicted; if not, the share
      // is tested anew, as the counts may have shifted.
      if (InBudget() >= limits_.connections) {
        if (!MayClaimShare(entry.address)) return SessionStart::Full;
        eviction = EvictForShare(entry.address, readings);
      }
      entry.contender = false;
      --contenders_;
    }
    entry.activity = std::move(activity);
    AddSession(entry, id, readings);
  }
  if (eviction && eviction->first) eviction->first(eviction->second);
  return SessionStart::Started;
}

void ConnectionBudget::Release(std::uint64_t id) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(id);
    Entry& entry = it->second;
    switch (entry.state) {
      case State::Pending:
        StopPending(entry, id);
        // StopPending leaves contenders_ alone, because a login line does not end a contender's
        // claim; a release does.
        if (entry.contender) --contenders_;
        break;
      case State::Evicted:
        --evicting_;
        break;
      case State::Active:
        if (entry.contender) --contenders_;
        break;
      case State::Session:
        RemoveSession(entry, id);
        break;
    }
    ForgetAddressIfIdle(entry.address);
    slots_.erase(it);
    if (waiting_ && slots_.size() <= waiting_for_) notify = std::exchange(waiting_, nullptr);
  }
  if (notify) notify();
}

bool ConnectionBudget::MayClaimShare(const std::string& address) const {
  if (by_sessions_.empty()) return false;
  const std::size_t most = by_sessions_.rbegin()->first;
  // Two fewer is the least gap worth closing. With 3 sessions against 5, one moves and both have
  // 4; with 4 against 5 the move would just swap the counts, and the two addresses could evict
  // each other without end.
  return SessionsOf(address) + 2 <= most;
}

bool ConnectionBudget::PendingAtLimit(const std::string& address) const {
  auto counts = addresses_.find(address);
  return counts != addresses_.end() && counts->second.pending >= limits_.pending_per_address;
}

std::size_t ConnectionBudget::SessionsOf(const std::string& address) const {
  auto counts = addresses_.find(address);
  return counts == addresses_.end() ? 0 : counts->second.sessions;
}

std::pair<ConnectionBudget::Evict, ConnectionBudget::Eviction> ConnectionBudget::EvictForShare(
    const std::string& newcomer, Readings& readings) {
  const std::string& address = *by_sessions_.rbegin()->second;
  const std::uint64_t victim_id = LongestIdle(addresses_.at(address), readings);
  Entry& victim = slots_.at(victim_id);
  RemoveSession(victim, victim_id);
  MarkEvicted(victim);
  return {std::exchange(victim.evict, {}), Eviction{Eviction::Reason::FairShare, newcomer}};
}

std::uint64_t ConnectionBudget::LongestIdle(AddressCounts& counts, Readings& readings) {
  // Each key is the activity as last read, so the first key is no later than
  // any session's true activity. Read the first session's activity: if its
  // key is still true, it is the longest idle; if not, move it to its true
  // place and look again. Every correction stands for at least one line that
  // session has sent since its key was read, so the reading is paid for by
  // the lines, not by the sessions of the address.
  for (;;) {
    auto first = counts.idle_order.begin();
    const std::uint64_t id = first->second;
    Entry& entry = slots_.at(id);
    std::shared_ptr<const std::atomic<std::int64_t>> activity = entry.activity.lock();
    if (!activity) return id;  // the session has ended; its slot is on its way back
    const std::int64_t now = activity->load(std::memory_order_relaxed);
    readings.push_back(std::move(activity));
    // Say the keys are 10 for A and 20 for B, but A was active at 40: A moves to 40, B comes
    // first, and if B still reads 20 it is chosen.
    if (now <= entry.idle_since) return id;
    auto node = counts.idle_order.extract(first);
    node.value().first = now;
    counts.idle_order.insert(std::move(node));
    // Must follow the key, since RemoveSession finds the element by idle_since and id.
    entry.idle_since = now;
  }
}

void ConnectionBudget::StopPending(Entry& entry, std::uint64_t id) {
  if (entry.contender) {
    waiting_contenders_.erase(id);
  } else {
    pending_.erase(id);
  }
  // The address is empty for a proxied client not yet named, which was counted nowhere.
  if (!entry.address.empty()) --addresses_[entry.address].pending;
  ServerMetrics().connections_pending.Add(-1);
}

void ConnectionBudget::EvictPending(std::uint64_t id,
                                    std::vector<std::pair<Evict, Eviction>>& evictions) {
  Entry& victim = slots_.at(id);
  StopPending(victim, id);
  MarkEvicted(victim);
  evictions.emplace_back(std::exchange(victim.evict, {}),
                         Eviction{Eviction::Reason::NewerConnection, {}});
}

void ConnectionBudget::MarkEvicted(Entry& entry) {
  if (entry.contender) --contenders_;
  entry.state = State::Evicted;
  ++evicting_;
}

void ConnectionBudget::AddSession(Entry& entry, std::uint64_t id, Readings& readings) {
  std::shared_ptr<const std::atomic<std::int64_t>> activity = entry.activity.lock();
  // An activity already gone reads as 0, which puts the session at the idle end of the order.
  entry.idle_since = activity ? activity->load(std::memory_order_relaxed) : 0;
  readings.push_back(std::move(activity));
  entry.state = State::Session;
  // The address may have been forgotten since the login: while Active, this connection was in
  // neither of its counts, so another one's release could drop the entry.
  auto counts = addresses_.try_emplace(entry.address).first;
  counts->second.idle_order.emplace(entry.idle_since, id);
  SetSessionCount(counts->first, counts->second, counts->second.sessions + 1);
}

void ConnectionBudget::RemoveSession(Entry& entry, std::uint64_t id) {
  auto counts = addresses_.find(entry.address);
  counts->second.idle_order.erase({entry.idle_since, id});
  SetSessionCount(counts->first, counts->second, counts->second.sessions - 1);
}

// `address` must be the key inside addresses_, not an equal copy, because by_sessions_ stores and
// compares its pointer. The pair is taken out under the old count before that changes, or it could
// not be found again.
void ConnectionBudget::SetSessionCount(const std::string& address, AddressCounts& counts,
                                       std::size_t sessions) {
  if (counts.sessions > 0) by_sessions_.erase({counts.sessions, &address});
  counts.sessions = sessions;
  if (counts.sessions > 0) by_sessions_.emplace(counts.sessions, &address);
}

std::string ConnectionBudget::SourceOf(const std::string& address) const {
  return SourceBlock(address, limits_.ipv4_block, limits_.ipv6_block);
}

void ConnectionBudget::ForgetAddressIfIdle(const std::string& address) {
  auto it = addresses_.find(address);
  // With no sessions, by_sessions_ holds no pointer to this key, so erasing it leaves none
  // dangling.
  if (it != addresses_.end() && it->second.pending == 0 && it->second.sessions == 0) {
    addresses_.erase(it);
  }
}

}  // namespace keldane
