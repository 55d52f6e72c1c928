// A doubly linked list of records that carry their own links, as the engine's lists of buffers, engine blocks and
// memory segments do. It owns nothing: the records live wherever their memory is.
#pragma once

namespace kesta::kernel {

/// A list threaded through the `Next` and `Previous` members of its records, in the order they were appended.
template <class T, T* T::*Next, T* T::*Previous>
struct LinkedList {
    T* head = nullptr;
    T* tail = nullptr;

    bool empty() const { return head == nullptr; }

    void append(T& item) {
        item.*Next = nullptr;
        item.*Previous = tail;
        (tail != nullptr ? tail->*Next : head) = &item;
        tail = &item;
    }

    void unlink(T& item) {
        (item.*Previous != nullptr ? (item.*Previous)->*Next : head) = item.*Next;
        (item.*Next != nullptr ? (item.*Next)->*Previous : tail) = item.*Previous;
        item.*Next = item.*Previous = nullptr;
    }
};

}  // namespace kesta::kernel
