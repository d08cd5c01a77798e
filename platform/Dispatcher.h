// The main-thread dispatcher: a queue of closures that the main thread runs.
// Worker threads post with Synchronize and wait; the main thread runs what is pending with
// ProcessMessages (a waiting main thread keeps calling it).
#pragma once

#include <functional>

namespace platform {

// Makes the calling thread the main thread (the first caller of anything here is, by default).
void SetMainThread();
bool IsMainThread();

// Runs fn on the main thread and waits for it; an exception of fn reaches the caller.
// On the main thread itself fn runs at once.
void Synchronize(const std::function<void()>& fn);
// Posts fn for the main thread without waiting.
void Post(std::function<void()> fn);

// Runs one pending closure; false when none was pending.
bool ProcessOneMessage();
// Runs every pending closure; true when any ran.
bool ProcessMessages();
// Waits up to timeoutMs for a closure, then runs every pending one; true when any ran.
bool WaitAndProcessMessages(int timeoutMs);

// Called (from any thread) whenever a closure is posted, so an event loop can wake up.
void SetWakeHook(std::function<void()> hook);

}  // namespace platform
