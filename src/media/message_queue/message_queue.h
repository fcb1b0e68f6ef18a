#pragma once
// The polled command queue of the media workers: a sender pushes a message, the single
// consumer thread tests and pops it in its own loop; pushing wakes nobody. Messages come
// out in the order they went in, whatever their priority. The queue owns a message from
// Push until PopFront hands it back, and must be empty when it is destroyed.

#include "media/programming_error.h"

#include <list>
#include <memory>
#include <mutex>

enum MessagePriority {
    HIGH_PRIORITY = 0,
    MID_PRIORITY = 1,
    LOW_PRIORITY = 2,
};

// One command with up to three untyped arguments; each queue's users fix their meaning.
template <typename T>
class Message {
public:
    Message(T id, MessagePriority priority, void* a1 = nullptr, void* a2 = nullptr, void* a3 = nullptr)
        : m_id(id), m_priority(priority), arg1(a1), arg2(a2), arg3(a3) {}

    T GetID() const { return m_id; }
    MessagePriority GetPriority() const { return m_priority; }
    bool PriorityHighThan(const Message& other) const { return m_priority < other.m_priority; }
    bool PriorityLowOrEqual(const Message& other) const { return !PriorityHighThan(other); }

    T m_id;
    MessagePriority m_priority;
    void* arg1;
    void* arg2;
    void* arg3;
};

template <typename T>
class MessageQueue {
public:
    MessageQueue() = default;
    ~MessageQueue() { MEDIA_REQUIRE(msg_list.empty()); }
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void Push(std::unique_ptr<Message<T>> msg) {
        std::lock_guard<std::mutex> lock(mtx);
        msg_list.push_back(std::move(msg));
    }

    // The oldest message; the caller has seen Empty() return false on this thread.
    std::unique_ptr<Message<T>> PopFront() {
        std::lock_guard<std::mutex> lock(mtx);
        MEDIA_REQUIRE(!msg_list.empty());
        std::unique_ptr<Message<T>> msg = std::move(msg_list.front());
        msg_list.pop_front();
        return msg;
    }

    // The oldest message, or null when there is none: the test and the pop under one lock,
    // for queues with more than one consumer thread.
    std::unique_ptr<Message<T>> TryPopFront() {
        std::lock_guard<std::mutex> lock(mtx);
        if (msg_list.empty()) return nullptr;
        std::unique_ptr<Message<T>> msg = std::move(msg_list.front());
        msg_list.pop_front();
        return msg;
    }

    // Takes one given message back out (a command whose consumer is gone): the message, or
    // null when it is no longer queued.
    std::unique_ptr<Message<T>> Take(const Message<T>* which) {
        std::lock_guard<std::mutex> lock(mtx);
        for (auto it = msg_list.begin(); it != msg_list.end(); ++it) {
            if (it->get() == which) {
                std::unique_ptr<Message<T>> msg = std::move(*it);
                msg_list.erase(it);
                return msg;
            }
        }
        return nullptr;
    }

    // Takes every queued message for which pred holds out of the queue, in their order.
    template <typename Pred>
    std::list<std::unique_ptr<Message<T>>> TakeIf(Pred pred) {
        std::list<std::unique_ptr<Message<T>>> taken;
        std::lock_guard<std::mutex> lock(mtx);
        for (auto it = msg_list.begin(); it != msg_list.end();) {
            if (pred(**it)) {
                taken.push_back(std::move(*it));
                it = msg_list.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

    bool Empty() const {
        std::lock_guard<std::mutex> lock(mtx);
        return msg_list.empty();
    }

private:
    mutable std::mutex mtx;
    std::list<std::unique_ptr<Message<T>>> msg_list;
};
