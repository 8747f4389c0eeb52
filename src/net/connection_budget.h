#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace keldane {

// The limits a ConnectionBudget keeps.
struct BudgetLimits {
  // Most connections open at once; when they are all taken, a newcomer takes
  // the place of the oldest connection still waiting for its login.
  std::size_t connections = 0;
  // Room for connections on their way out (evicted, not yet closed) above
  // `connections`: the accept loop waits rather than pass it.
  std::size_t slack = 0;
  // Most connections from one address waiting for their login at once.
  std::size_t pending_per_address = 0;
  // Most sessions from one address at once; 0 for no limit.
  std::size_t sessions_per_address = 0;
};

// The process-wide account of open connections, which keeps one client, or a
// crowd, from taking every descriptor the server has. Each accepted
// connection is admitted or refused at once; an admitted one holds a Slot
// until it is closed, first waiting for its login (pending), then active, and
// possibly a session. Pending connections are counted per address, and the
// oldest of them gives way when the budget is full; sessions never do.
//
// Thread-safe: the accept loop admits, the workers move and release slots.
// Every operation holds the budget's mutex for a map update at most.
class ConnectionBudget {
 public:
  // One admitted connection's place in the budget, given back when the Slot
  // goes. A default Slot belongs to no budget and does nothing. Move-only.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();

    // The connection's login line has arrived: it is no longer pending, and
    // no longer gives way to newcomers.
    void LoginLineArrived();
    // The connection becomes a session; false, and nothing changes, when its
    // address already has as many sessions as allowed.
    bool StartSession();

   private:
    friend class ConnectionBudget;
    Slot(ConnectionBudget* budget, std::uint64_t id) : budget_(budget), id_(id) {}

    ConnectionBudget* budget_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Why a connection was refused.
  enum class Refusal { TooManyPendingFromAddress, Full };

  // The outcome of Admit: a slot, or why there is none.
  struct Admission {
    std::optional<Slot> slot;
    Refusal refusal = Refusal::Full;
  };

  // Says that a pending connection has given way: closes it if it is still
  // waiting for its login. Runs on the accept loop's thread, so it only hands
  // the close to the connection's own executor.
  using Evict = std::function<void()>;

  explicit ConnectionBudget(BudgetLimits limits);
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  // Admits a new connection from `address` (pending), or refuses it: when
  // the address already has its most pending connections, or when the budget
  // is full and no pending connection is left to give way. When the budget
  // is full, the oldest pending connection is evicted first (`evict` of that
  // connection is called, and it counts as on its way out).
  Admission Admit(const std::string& address, Evict evict);

  // Whether one more connection may be accepted: fewer than connections +
  // slack slots are held, so it never needs a descriptor the process does
  // not have.
  bool HasRoom() const;

  // Calls `notify` once there is room (as HasRoom): at once, on the calling
  // thread, when there is room now; otherwise on the thread that gives back
  // the slot that makes room, outside the budget's mutex. One wait at a time:
  // a later WhenRoom or WhenEmpty replaces a waiting one, which is then
  // dropped without being called.
  void WhenRoom(std::function<void()> notify);
  // The same, once no slot at all is held.
  void WhenEmpty(std::function<void()> notify);

  // Slots held, pending slots, and slots evicted but not yet given back.
  std::size_t Held() const;
  std::size_t Pending() const;
  std::size_t Evicting() const;

 private:
  enum class State { Pending, Evicted, Active, Session };

  struct Entry {
    std::string address;
    State state;
    Evict evict;
  };

  struct AddressCounts {
    std::size_t pending = 0;
    std::size_t sessions = 0;
  };

  // Calls `notify` once at most `held` slots are held; see WhenRoom.
  void WhenHeldAtMost(std::size_t held, std::function<void()> notify);
  void LoginLineArrived(std::uint64_t id);
  bool StartSession(std::uint64_t id);
  void Release(std::uint64_t id);
  // Leaves pending state: the address count and the eviction order forget it.
  void StopPending(Entry& entry, std::uint64_t id);
  void ForgetAddressIfIdle(const std::string& address);

  const BudgetLimits limits_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;                                 // guarded by mutex_
  std::unordered_map<std::uint64_t, Entry> slots_;            // guarded by mutex_
  std::set<std::uint64_t> pending_;                           // guarded by mutex_; oldest first
  std::unordered_map<std::string, AddressCounts> addresses_;  // guarded by mutex_
  std::size_t evicting_ = 0;                                  // guarded by mutex_
  // The one wait for slots to be given back: called once at most
  // `waiting_for_` slots are held.
  std::size_t waiting_for_ = 0;    // guarded by mutex_
  std::function<void()> waiting_;  // guarded by mutex_
};

}  // namespace keldane
