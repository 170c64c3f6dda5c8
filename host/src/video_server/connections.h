// The server's connections, counted against a cap below the process's descriptor limit, so that
// a flood of clients cannot take the descriptors that the stores, yt-dlp and FFmpeg need. A
// connection that waits for a request is idle: when the cap is reached, the one idle longest
// gives its place to the newcomer. When none is idle, the newcomer waits for a place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace vl {

// Descriptors the rest of the application keeps whatever the server's load: the stores, yt-dlp
// and FFmpeg with their pipes, the window's own.
inline constexpr std::uint64_t kDescriptorReserve = 256;

// The most connections served at once under a limit of `descriptor_limit` open descriptors: what
// the reserve leaves, two descriptors a connection (its socket, and the file it sends).
std::size_t connection_cap(std::uint64_t descriptor_limit);

class ConnectionTable {
 public:
  class Member;
  // An idle member. Its owner releases it before it is destroyed, so `member` stays valid while
  // it is listed, even when `owner` can no longer be locked.
  struct Idle {
    Member* member;
    std::weak_ptr<Member> owner;
  };

  // One connection, as the table sees it. Its owner calls release before destroying it.
  class Member {
   public:
    virtual ~Member() = default;

   protected:
    // Ends the connection; called from any thread, so it hands the work to the connection's own
    // executor.
    virtual void evict() = 0;

   private:
    friend class ConnectionTable;
    bool counted_ = false;
    bool idle_ = false;
    std::list<Idle>::iterator idle_at_;
  };

  explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

  // Counts `m` in: true when there is room, or when the connection idle longest was told to end
  // to make it; false (and nothing counted) when every place is taken by a busy connection.
  bool admit(Member& m);
  // `m` waits for a request and may give its place to a newcomer.
  void set_idle(const std::shared_ptr<Member>& m);
  // `m` has work again: false when it has been told to end meanwhile.
  bool set_busy(Member& m);
  // `m` has ended (or never started): its place is free. Idempotent.
  void release(Member& m);

  std::size_t size() const;

 private:
  void drop_idle(Member& m);

  const std::size_t cap_;
  mutable std::mutex mu_;
  std::size_t count_ = 0;
  // Idle members, the one idle longest first.
  std::list<Idle> idle_;
};

}  // namespace vl
