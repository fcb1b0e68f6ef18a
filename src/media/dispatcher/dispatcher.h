#pragma once
// Fan-out of data to the receivers attached at the moment: producers on any thread call
// Dispatch, receivers are attached and detached while data flows, and a detached receiver
// gets nothing once RemoveHandler has returned. Receivers are not owned; all must be
// detached before the dispatcher is destroyed. The callbacks registered for "last
// receiver gone" run outside the list lock, so they may take locks that a producer holds
// while it dispatches.

#include "media/programming_error.h"

#include <algorithm>
#include <functional>
#include <list>
#include <mutex>

template <typename T, typename DATA>
class Dispatcher {
public:
    Dispatcher() = default;
    virtual ~Dispatcher() { MEDIA_REQUIRE(handlers.size() == 0); }
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void AddHandler(T* handler) {
        std::lock_guard<std::mutex> lock(list_mutex);
        handlers.push_back(handler);
    }

    // Removes every entry of the receiver. When that leaves no receiver, the when-empty
    // callbacks run once, after the lock is released, and only if no receiver was attached
    // again in between.
    void RemoveHandler(T* handler) {
        bool emptied;
        {
            std::lock_guard<std::mutex> lock(list_mutex);
            size_t before = handlers.size();
            handlers.remove(handler);
            emptied = before != 0 && handlers.empty();
        }
        if (emptied) CallBackIfEmpty();
    }

    bool Empty() {
        std::lock_guard<std::mutex> lock(list_mutex);
        return handlers.empty();
    }

    // The callback must be callable; it must not dispatch into this dispatcher.
    void RegisterCbWhenEmpty(std::function<void()> cb) {
        MEDIA_REQUIRE(cb);
        std::lock_guard<std::mutex> lock(list_mutex);
        cb_when_empty.push_back(std::move(cb));
    }

    virtual void Dispatch(DATA*) {}

protected:
    // Guards every list of the dispatcher, those of a derived class included.
    std::mutex list_mutex;
    std::list<T*> handlers;
    std::list<std::function<void()>> cb_when_empty;

private:
    void CallBackIfEmpty() {
        std::list<std::function<void()>> callbacks;
        {
            std::lock_guard<std::mutex> lock(list_mutex);
            if (!handlers.empty()) return;
            callbacks = cb_when_empty;
        }
        for (auto& cb : callbacks) cb();
    }
};
