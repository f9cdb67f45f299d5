// "DsMutex", the recursive lock of the data structures and their pools. The game's thread
// (the process's main thread) takes and releases it with plain stores while no other
// thread wants it: a locked instruction per builtin call would keep one call's cache
// misses from overlapping the next's. Another thread takes the mutex, raises a flag, makes
// every running thread pass a full barrier (so the game thread has either seen the flag or
// is seen inside) and waits for the game thread to leave; the game thread, seeing the flag,
// queues on the mutex. Without the kernel's barrier every thread takes the mutex.
#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/Mutex.h"

class DsLock {
 public:
  DsLock();
  DsLock(const DsLock&) = delete;
  DsLock& operator=(const DsLock&) = delete;

  void lock() {
    if (OnOwnerThread()) {
      if (m_ownerDepth++ == 0) {
        m_ownerInside.store(1, std::memory_order_relaxed);
        // Orders the two for the compiler; the waiting side's barrier orders the hardware.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (m_otherWaiting.load(std::memory_order_acquire)) OwnerQueue();
      }
      return;
    }
    LockOther();
  }
  void unlock() {
    if (OnOwnerThread()) {
      if (--m_ownerDepth == 0) {
        if (m_ownerQueued)
          OwnerRelease();
        else
          m_ownerInside.store(0, std::memory_order_release);
      }
      return;
    }
    UnlockOther();
  }
  // lock() as the owner thread takes it outside any hold with no other thread waiting, for
  // a fast form whose whole path is inline: no call, so its caller's registers stay live.
  // False: nothing is held (lock() decides).
  bool TryLockOutermost() {
    if (t_role != kOwner || m_ownerDepth != 0) return false;
    m_ownerDepth = 1;
    m_ownerInside.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!m_otherWaiting.load(std::memory_order_acquire)) return true;
    m_ownerDepth = 0;
    m_ownerInside.store(0, std::memory_order_release);
    return false;
  }
  // unlock() of a TryLockOutermost hold (a hold that did not queue).
  void UnlockOutermost() {
    m_ownerDepth = 0;
    m_ownerInside.store(0, std::memory_order_release);
  }
  void Lock() { lock(); }
  void Unlock() { unlock(); }
  const char* Name() const { return "DsMutex"; }
  // Whether the calling thread takes the lock without a locked instruction.
  static bool OnOwnerThread() { return (t_role ? t_role : DecideRole()) == kOwner; }

 private:
  static constexpr int8_t kOwner = 1, kOther = 2;
  static inline constinit thread_local int8_t t_role = 0;
  static int8_t DecideRole();
  void OwnerQueue();
  void OwnerRelease();
  void LockOther();
  void UnlockOther();

  // Written by the owner thread only (the flag is read by the others).
  std::atomic<int32_t> m_ownerInside{0};
  int32_t m_ownerDepth = 0;
  bool m_ownerQueued = false;  // this hold went through the mutex
  // Set by another thread while it holds or waits for the mutex.
  std::atomic<bool> m_otherWaiting{false};
  int32_t m_otherDepth = 0;  // under m_mutex
  Mutex m_mutex{"DsMutex"};
};
