// ThreadOwned<T, Tag>(): the calling thread's own T (one per Tag), made on first use and
// destroyed when the thread ends.
//
// Unlike a thread_local object, it is never used after its destruction: the main thread's
// thread-local objects are destroyed when main returns, before the static objects, so code that
// a static object's destructor runs (ending the thread framework at the program's end, say)
// would otherwise write into freed memory. A use after the thread's end gets a fresh T that lives
// until the process ends.
//
// Errors: those of T's construction. Thread: any, each for its own T.
#pragma once

#include <utility>

namespace platform {

template <class T, class Tag>
T& ThreadOwned() {
    // A plain pointer needs no destruction, so it stays readable all the thread's life.
    static thread_local T* object = nullptr;
    if (!object) {
        object = new T();
        struct End {
            T** slot;
            ~End() { delete std::exchange(*slot, nullptr); }
        };
        // Made on the thread's first pass only: the thread's end deletes the object once.
        static thread_local End end{&object};
    }
    return *object;
}

}  // namespace platform
