#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace keldane {

// The limits a ConnectionBudget keeps.
struct BudgetLimits {
  // Most connections open at once; when they are all taken, a newcomer takes
  // the place of the oldest connection still waiting for its login.
  std::size_t connections = 0;
  // Room for connections on their way out (evicted, not yet closed) and for
  // contenders above `connections`: the accept loop waits rather than pass it.
  std::size_t slack = 0;
  // Most connections from one address waiting for their login at once.
  std::size_t pending_per_address = 0;
  // Most sessions from one address at once; 0 for no limit.
  std::size_t sessions_per_address = 0;
  // Most contenders at once: connections admitted above `connections` while
  // it is full of sessions, each to claim a fair share for its address once
  // it has logged in. Less than `slack`.
  std::size_t contenders = 0;
  // The prefix lengths by which addresses count as one source in every
  // per-address limit and share (see SourceBlock): each address alone at 32
  // and 128.
  int ipv4_block = 32;
  int ipv6_block = 128;
};

// The process-wide account of open connections, which keeps one client, or a
// crowd, from taking every descriptor the server has. Each accepted
// connection is admitted or refused at once; an admitted one holds a Slot
// until it is closed, first waiting for its login (pending), then active, and
// possibly a session. Pending connections are counted per address, and the
// oldest of them gives way when the budget is full.
//
// Fair share: when the budget is full of sessions, a newcomer from an address
// that holds at least two sessions fewer than the address holding the most
// is admitted as a contender, above the budget. If it logs in while that
// still holds, the longest-idle session of the address holding the most
// gives way to it, so that the shares only ever grow more even (with a gap
// of one, a swap would only move the surplus, and two addresses could evict
// each other for ever). Sessions of one address never evict each other, and
// a newcomer that does not log in evicts nothing.
//
// A connection from a trusted proxy is admitted under no address; once its
// PROXY header has arrived it counts under the address the header names.
// Everything counted per address is counted per network block of the limits'
// sizes: per address by default.
//
// Thread-safe: the accept loop admits, the workers move and release slots.
// Every operation holds the budget's mutex for a few map updates; only an
// eviction for a fair share may read more, see StartSession.
class ConnectionBudget {
 public:
  // Why a connection was refused.
  enum class Refusal { TooManyPendingFromAddress, Full };

  // What StartSession decided.
  enum class SessionStart { Started, AddressHasMost, Full };

  // Why a connection gives way.
  struct Eviction {
    enum class Reason { NewerConnection, FairShare } reason;
    // For a fair share: the address whose login the session makes room for.
    std::string newcomer;
  };

  // Closes a connection that gives way. Runs on whichever thread admits the
  // newcomer, so it only hands the close to the connection's own executor.
  // A pending connection closes there unless its login line has arrived
  // meanwhile; a session closes there in any case.
  using Evict = std::function<void(const Eviction&)>;

  // A session's time of last activity, on any clock whose later times are
  // greater, which the session may raise from its own thread at any moment.
  using ActivityTime = std::weak_ptr<const std::atomic<std::int64_t>>;

  // One admitted connection's place in the budget, given back when the Slot
  // goes. A default Slot belongs to no budget and does nothing. Move-only.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();

    // The PROXY header of a connection admitted from a proxy has named the
    // address it counts under from now on. Refuses it, changing nothing,
    // when that address already has its most connections waiting to log
    // in, or when the connection is a contender and the address cannot
    // claim a fair share.
    std::optional<Refusal> SetAddress(const std::string& address);
    // The connection's login line has arrived: it is no longer pending, and
    // no longer gives way to newcomers.
    void LoginLineArrived();
    // The connection becomes a session whose last activity `activity` tells.
    // Nothing changes when its address already has as many sessions as
    // allowed, or when it is a contender and can no longer claim a share.
    SessionStart StartSession(ActivityTime activity);
    // Why its budget refused a connection, as the log says it.
    std::string Explain(Refusal refusal) const;

   private:
    friend class ConnectionBudget;
    Slot(ConnectionBudget* budget, std::uint64_t id) : budget_(budget), id_(id) {}

    ConnectionBudget* budget_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // The outcome of Admit: a slot, or why there is none.
  struct Admission {
    std::optional<Slot> slot;
    Refusal refusal = Refusal::Full;
  };

  explicit ConnectionBudget(BudgetLimits limits);
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  // Admits a new connection from `address` (pending), or refuses it: when
  // the address already has its most pending connections, or when the budget
  // is full and neither a pending connection can give way nor the address
  // claim a fair share. When the budget is full, the oldest pending
  // connection is evicted first (its `evict` is called, and it counts as on
  // its way out); when it is full of sessions, the newcomer is a contender,
  // and the oldest contender still waiting for its login gives way when
  // there are as many as allowed.
  Admission Admit(const std::string& address, Evict evict);
  // The same for a connection from a trusted proxy, which counts under no
  // address until Slot::SetAddress. It is never refused for its address,
  // and when the budget is full of sessions it is a contender.
  Admission AdmitFromProxy(Evict evict);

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

  // Why a connection was refused, as the log says it: "all 4 connections
  // are sessions."
  std::string Explain(Refusal refusal) const;

  // Slots held, pending slots, slots evicted but not yet given back, and
  // contenders.
  std::size_t Held() const;
  std::size_t Pending() const;
  std::size_t Evicting() const;
  std::size_t Contenders() const;

 private:
  enum class State { Pending, Evicted, Active, Session };

  struct Entry {
    std::string address;  // empty while a proxied connection has none
    State state = State::Pending;
    bool contender = false;
    Evict evict;
    // For a session: its activity, and that activity as last read, which is
    // its key in its address's idle order.
    ActivityTime activity;
    std::int64_t idle_since = 0;
  };

  struct AddressCounts {
    std::size_t pending = 0;
    std::size_t sessions = 0;
    // The address's sessions, least recently active first, by the activity
    // last read of each. A session's activity only grows, so a key is never
    // later than the truth: see LongestIdle.
    std::set<std::pair<std::int64_t, std::uint64_t>> idle_order;
  };

  // Calls `notify` once at most `held` slots are held; see WhenRoom.
  void WhenHeldAtMost(std::size_t held, std::function<void()> notify);

  // Strong references taken while reading activities, let go only once the
  // mutex is released: letting go of the last one ends a session, whose
  // connection then gives its slot back.
  using Readings = std::vector<std::shared_ptr<const std::atomic<std::int64_t>>>;

  // Admits a connection from the source `address` (nullptr: one whose client
  // a PROXY header will name), then runs the evictions that made room, once
  // the mutex is released.
  Admission AdmitThenEvict(const std::string* address, Evict evict);
  Admission AdmitLocked(const std::string* address, Evict evict,
                        std::vector<std::pair<Evict, Eviction>>& evictions);
  std::optional<Refusal> SetAddress(std::uint64_t id, const std::string& address);
  void LoginLineArrived(std::uint64_t id);
  SessionStart StartSession(std::uint64_t id, ActivityTime activity);
  void Release(std::uint64_t id);

  // Connections that count against `connections`.
  std::size_t InBudget() const { return slots_.size() - evicting_ - contenders_; }
  // Whether `address` holds at least two sessions fewer than the address
  // holding the most.
  bool MayClaimShare(const std::string& address) const;
  // Whether `address` has as many connections waiting to log in as it may.
  bool PendingAtLimit(const std::string& address) const;
  // The sessions `address` holds.
  std::size_t SessionsOf(const std::string& address) const;
  // Evicts the longest-idle session of the address holding the most, for a
  // login from `newcomer`.
  std::pair<Evict, Eviction> EvictForShare(const std::string& newcomer, Readings& readings);
  // The id of the session of `counts` that has been idle longest.
  std::uint64_t LongestIdle(AddressCounts& counts, Readings& readings);
  // Leaves pending state: the address count and the eviction order forget it.
  void StopPending(Entry& entry, std::uint64_t id);
  // Evicts the pending connection `id` for a newer one.
  void EvictPending(std::uint64_t id, std::vector<std::pair<Evict, Eviction>>& evictions);
  void MarkEvicted(Entry& entry);
  void AddSession(Entry& entry, std::uint64_t id, Readings& readings);
  void RemoveSession(Entry& entry, std::uint64_t id);
  void SetSessionCount(const std::string& address, AddressCounts& counts, std::size_t sessions);
  void ForgetAddressIfIdle(const std::string& address);
  // The source `address` counts as.
  std::string SourceOf(const std::string& address) const;

  const BudgetLimits limits_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;                                 // guarded by mutex_
  std::unordered_map<std::uint64_t, Entry> slots_;            // guarded by mutex_
  std::set<std::uint64_t> pending_;                           // guarded by mutex_; oldest first
  std::set<std::uint64_t> waiting_contenders_;                // guarded by mutex_; oldest first
  std::unordered_map<std::string, AddressCounts> addresses_;  // guarded by mutex_
  // Addresses that hold sessions, by how many, each by its key in
  // addresses_ (stable while the address is held).
  std::set<std::pair<std::size_t, const std::string*>> by_sessions_;  // guarded by mutex_
  std::size_t evicting_ = 0;                                          // guarded by mutex_
  std::size_t contenders_ = 0;                                        // guarded by mutex_
  // The one wait for slots to be given back: called once at most
  // `waiting_for_` slots are held.
  std::size_t waiting_for_ = 0;    // guarded by mutex_
  std::function<void()> waiting_;  // guarded by mutex_
};

}  // namespace keldane
