// An alarm one thread waits on and others push back without waking it: the backstop of a
// thread that only has work when something else stops coming. A timed wait would wake at
// each backstop only to find it pushed back; this waiter wakes when the alarm falls due or
// is closed. Over a timer descriptor and an event descriptor.
#pragma once
#include <cstdint>

struct HostAlarm;

// A new alarm, not set; nullptr when the system gives none.
HostAlarm* HostAlarm_Open();
// Falls due that many microseconds from now (at least one), replacing any earlier setting.
// Callable from any thread while another waits.
void HostAlarm_Set(HostAlarm* alarm, int64_t microseconds);
// Waits until the alarm falls due (true) or is closed (false, at once once closed).
bool HostAlarm_Wait(HostAlarm* alarm);
// Ends the current and every later wait.
void HostAlarm_Close(HostAlarm* alarm);
// Frees a closed alarm nobody waits on any more.
void HostAlarm_Free(HostAlarm* alarm);
