#include "net/connection_budget.h"

#include <utility>

#include "metrics/counters.h"

namespace keldane {

ConnectionBudget::Slot::Slot(Slot&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), id_(other.id_) {}

ConnectionBudget::Slot& ConnectionBudget::Slot::operator=(Slot&& other) noexcept {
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

void ConnectionBudget::Slot::LoginLineArrived() {
  if (budget_ != nullptr) budget_->LoginLineArrived(id_);
}

bool ConnectionBudget::Slot::StartSession() {
  return budget_ == nullptr || budget_->StartSession(id_);
}

ConnectionBudget::ConnectionBudget(BudgetLimits limits) : limits_(limits) {}

ConnectionBudget::Admission ConnectionBudget::Admit(const std::string& address, Evict evict) {
  Evict evicted;
  Admission admission;
  {
    std::lock_guard lock(mutex_);
    AddressCounts& counts = addresses_[address];
    if (counts.pending >= limits_.pending_per_address) {
      ServerMetrics().connections_refused_pending_per_address.Add();
      ForgetAddressIfIdle(address);
      admission.refusal = Refusal::TooManyPendingFromAddress;
      return admission;
    }
    if (slots_.size() - evicting_ >= limits_.connections) {
      if (pending_.empty()) {
        ServerMetrics().connections_refused_full.Add();
        ForgetAddressIfIdle(address);
        admission.refusal = Refusal::Full;
        return admission;
      }
      const std::uint64_t oldest = *pending_.begin();
      Entry& victim = slots_.at(oldest);
      StopPending(victim, oldest);
      victim.state = State::Evicted;
      ++evicting_;
      evicted = std::exchange(victim.evict, {});
    }
    const std::uint64_t id = next_id_++;
    ++addresses_[address].pending;  // the reference above may have moved
    slots_.emplace(id, Entry{address, State::Pending, std::move(evict)});
    pending_.insert(id);
    ServerMetrics().connections_pending.Add(1);
    admission.slot = Slot(this, id);
  }
  if (evicted) evicted();
  return admission;
}

void ConnectionBudget::WaitForRoom() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return slots_.size() < limits_.connections + limits_.slack; });
}

std::size_t ConnectionBudget::Held() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

std::size_t ConnectionBudget::Pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::size_t ConnectionBudget::Evicting() const {
  std::lock_guard lock(mutex_);
  return evicting_;
}

void ConnectionBudget::LoginLineArrived(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  Entry& entry = slots_.at(id);
  if (entry.state == State::Pending) {
    StopPending(entry, id);
  } else if (entry.state == State::Evicted) {
    --evicting_;  // the line beat the eviction: the connection stays
  } else {
    return;
  }
  entry.state = State::Active;
}

bool ConnectionBudget::StartSession(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  Entry& entry = slots_.at(id);
  AddressCounts& counts = addresses_[entry.address];
  if (limits_.sessions_per_address > 0 && counts.sessions >= limits_.sessions_per_address) {
    return false;
  }
  ++counts.sessions;
  entry.state = State::Session;
  return true;
}

void ConnectionBudget::Release(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(id);
    Entry& entry = it->second;
    switch (entry.state) {
      case State::Pending:
        StopPending(entry, id);
        break;
      case State::Evicted:
        --evicting_;
        break;
      case State::Active:
        break;
      case State::Session:
        --addresses_[entry.address].sessions;
        break;
    }
    ForgetAddressIfIdle(entry.address);
    slots_.erase(it);
  }
  released_.notify_one();
}

void ConnectionBudget::StopPending(Entry& entry, std::uint64_t id) {
  pending_.erase(id);
  --addresses_[entry.address].pending;
  ServerMetrics().connections_pending.Add(-1);
}

void ConnectionBudget::ForgetAddressIfIdle(const std::string& address) {
  auto it = addresses_.find(address);
  if (it != addresses_.end() && it->second.pending == 0 && it->second.sessions == 0) {
    addresses_.erase(it);
  }
}

}  // namespace keldane
