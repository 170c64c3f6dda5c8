#include "src/video_server/connections.h"

#include <algorithm>

namespace vl {

std::size_t connection_cap(std::uint64_t descriptor_limit) {
  const std::uint64_t spare =
      descriptor_limit > kDescriptorReserve ? descriptor_limit - kDescriptorReserve : 0;
  // A handful in any case: a process under so small a limit still shows its videos.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(spare / 2, 4, 1u << 20));
}

bool ConnectionTable::admit(Member& m) {
  std::shared_ptr<Member> evicted;
  {
    std::lock_guard lock(mu_);
    if (m.counted_) return true;
    if (count_ >= cap_) {
      if (idle_.empty()) return false;
      Idle oldest = idle_.front();
      idle_.pop_front();
      oldest.member->idle_ = false;
      oldest.member->counted_ = false;
      --count_;
      // When it cannot be locked, its owner is letting go of it right now: gone all the same.
      evicted = oldest.owner.lock();
    }
    m.counted_ = true;
    ++count_;
  }
  if (evicted) evicted->evict();
  return true;
}

void ConnectionTable::set_idle(const std::shared_ptr<Member>& m) {
  std::lock_guard lock(mu_);
  if (!m->counted_ || m->idle_) return;
  m->idle_ = true;
  m->idle_at_ = idle_.insert(idle_.end(), Idle{m.get(), m});
}

bool ConnectionTable::set_busy(Member& m) {
  std::lock_guard lock(mu_);
  drop_idle(m);
  return m.counted_;
}

void ConnectionTable::release(Member& m) {
  std::lock_guard lock(mu_);
  drop_idle(m);
  if (!m.counted_) return;
  m.counted_ = false;
  --count_;
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return count_;
}

void ConnectionTable::drop_idle(Member& m) {
  if (!m.idle_) return;
  idle_.erase(m.idle_at_);
  m.idle_ = false;
}

}  // namespace vl
