#include "net/connection_budget.h"

#include <utility>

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
      ForgetAddressIfIdle(address);
      admission.refusal = Refusal::TooManyPendingFromAddress;
      return admission;
    }
    if (slots_.size() - evicting_ >= limits_.connections) {
      if (pending_.empty()) {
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
    admission.slot = Slot(this, id);
  }
  if (evicted) evicted();
  return admission;
}

bool ConnectionBudget::HasRoom() const {
  std::lock_guard lock(mutex_);
  return slots_.size() < limits_.connections + limits_.slack;
}

void ConnectionBudget::WhenRoom(std::function<void()> notify) {
  const std::size_t capacity = limits_.connections + limits_.slack;
  WhenHeldAtMost(capacity > 0 ? capacity - 1 : 0, std::move(notify));
}

void ConnectionBudget::WhenEmpty(std::function<void()> notify) {
  WhenHeldAtMost(0, std::move(notify));
}

void ConnectionBudget::WhenHeldAtMost(std::size_t held, std::function<void()> notify) {
  {
    std::lock_guard lock(mutex_);
    if (slots_.size() > held) {
      waiting_for_ = held;
      waiting_ = std::move(notify);
      return;
    }
    waiting_ = nullptr;
  }
  notify();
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
  std::function<void()> notify;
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
    if (waiting_ && slots_.size() <= waiting_for_) notify = std::exchange(waiting_, nullptr);
  }
  if (notify) notify();
}

void ConnectionBudget::StopPending(Entry& entry, std::uint64_t id) {
  pending_.erase(id);
  --addresses_[entry.address].pending;
}

void ConnectionBudget::ForgetAddressIfIdle(const std::string& address) {
  auto it = addresses_.find(address);
  if (it != addresses_.end() && it->second.pending == 0 && it->second.sessions == 0) {
    addresses_.erase(it);
  }
}

}  // namespace keldane
