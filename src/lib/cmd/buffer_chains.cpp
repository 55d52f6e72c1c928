#include "lib/cmd/buffer_chains.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "lib/cmd/pools.h"
#include "lib/cmd/utilities.h"

namespace kesta::cmd {

std::uint32_t GLP = 0;
std::uint32_t AUDST[2] = {};

namespace {

constexpr std::uint32_t bcb_in_use = 0xFFBCBBCB, bcb_pooled = 0x7FBCBBCB;
constexpr std::uint32_t fcb_in_use = 0xFFFCBFCB, fcb_pooled = 0x7FFCBFCB;
constexpr std::uint32_t md_in_use = 0xFF0CB0CB, md_pooled = 0x7F0CB0CB;

constexpr int block_elements = 32;
constexpr int most_on_demand_blocks = 1000;

/// One pool of control blocks, linked through their `next`. Pre-built elements come first in the free list, so
/// they are always reused first; elements made on demand follow them.
template <class T, std::uint32_t InUse, std::uint32_t Pooled>
class ElementPool {
public:
    /// Called on each new element of a block, with the block's index of it.
    using Format = void (*)(T& element, std::uint8_t* memory);

    explicit ElementPool(Format format = nullptr) : format_(format) {}

    T* take() {
        if (!free_) grow(block_elements, 1);
        T* element = free_;
        if (element->magic != Pooled) osiexit(buffer_stop::wrong_magic);
        free_ = element->next;
        if (element == last_prebuilt_) last_prebuilt_ = nullptr;
        element->magic = InUse;
        element->next = nullptr;
        return element;
    }

    void give(T* element) {
        element->magic = Pooled;
        if (element->secondary == 0 || !last_prebuilt_) {
            if (element->secondary == 0 && !last_prebuilt_) last_prebuilt_ = element;
            element->next = free_;
            free_ = element;
        } else {
            element->next = last_prebuilt_->next;
            last_prebuilt_->next = element;
        }
    }

    /// Adds `count` elements marked pre-built (secondary 0).
    void prebuild(int count) { grow(count, 0); }

private:
    void grow(int count, std::uint8_t secondary) {
        if (secondary == 1 && on_demand_blocks_++ >= most_on_demand_blocks) osiexit(buffer_stop::memory_exhausted);
        auto& block = blocks_.emplace_back(std::make_unique<T[]>(count));
        std::uint8_t* memory = nullptr;
        if (format_) memory = memory_.emplace_back(std::make_unique<std::uint8_t[]>(count * data_element_size)).get();
        for (int i = count; i-- > 0;) {
            T& element = block[i];
            element = T{};
            element.secondary = secondary;
            if (format_) format_(element, memory + i * data_element_size);
            element.magic = Pooled;
            give(&element);
        }
    }

    Format format_;
    T* free_ = nullptr;
    T* last_prebuilt_ = nullptr;
    int on_demand_blocks_ = 0;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::vector<std::unique_ptr<std::uint8_t[]>> memory_;
};

/// `GCBM`: the four pools, the retrieve list and the list of buffers in use.
struct PoolControl {
    ElementPool<Fcb, fcb_in_use, fcb_pooled> fragments;
    ElementPool<Bcb, bcb_in_use, bcb_pooled> buffers;
    ElementPool<Md, md_in_use, md_pooled> descriptors;
    ElementPool<Md, md_in_use, md_pooled> data_elements{[](Md& element, std::uint8_t* memory) {
        element.data = memory;
        element.kind = 0;
    }};
    Md* retrieve = nullptr;
    Bcb* first_in_use = nullptr;
    Bcb* last_in_use = nullptr;
    /// `right`: spare room of new data goes in front of it, except while a length is set.
    bool right = true;
};

PoolControl& pools() {
    static PoolControl control;
    return control;
}

void check(const Bcb* buffer) {
    if (buffer->magic != bcb_in_use) osiexit(buffer_stop::wrong_magic);
}

void check(const Fcb* fragment) {
    if (fragment->magic != fcb_in_use || fragment->memory->magic != md_in_use) osiexit(buffer_stop::wrong_magic);
}

Bcb* new_buffer() {
    auto& control = pools();
    Bcb* buffer = control.buffers.take();
    std::uint8_t secondary = buffer->secondary;
    *buffer = Bcb{};
    buffer->magic = bcb_in_use;
    buffer->secondary = secondary;
    buffer->owner = GLP;
    ++AUDST[0];
    buffer->previous_in_use = control.last_in_use;
    (control.last_in_use ? control.last_in_use->next_in_use : control.first_in_use) = buffer;
    control.last_in_use = buffer;
    return buffer;
}

/// Gives one buffer's control block back; its fragments are the caller's business.
void free_buffer(Bcb* buffer) {
    auto& control = pools();
    (buffer->previous_in_use ? buffer->previous_in_use->next_in_use : control.first_in_use) = buffer->next_in_use;
    (buffer->next_in_use ? buffer->next_in_use->previous_in_use : control.last_in_use) = buffer->previous_in_use;
    control.buffers.give(buffer);
}

/// Releases one buffer with its fragments, and answers its successor.
Bcb* release_one(Bcb* buffer) {
    check(buffer);
    Bcb* next = buffer->next;
    reldata(buffer->first);
    free_buffer(buffer);
    return next;
}

Fcb* new_fragment(Md* memory, std::uint8_t* base, std::int32_t capacity, std::int32_t start, std::int32_t length) {
    Fcb* fragment = pools().fragments.take();
    std::uint8_t secondary = fragment->secondary;
    *fragment = Fcb{fcb_in_use, nullptr, length, capacity, start, secondary, base, memory};
    ++memory->references;
    return fragment;
}

void reset_cursor(Bcb* buffer) {
    buffer->cursor = buffer->first;
    buffer->position = buffer->first ? buffer->first->start : 0;
}

/// A fresh buffer holding `count` octets of new data.
Bcb* buffer_of(std::int32_t count) {
    Bcb* buffer = new_buffer();
    getdata(count, &buffer->first, &buffer->last);
    buffer->length = count;
    reset_cursor(buffer);
    return buffer;
}

/// The fragment and the offset in it of the octet `count` octets after the cursor's position; the count that
/// remains past the data when it runs out.
struct Place {
    Fcb* fragment;
    std::int32_t position;
};
Place walk(Fcb* fragment, std::int32_t offset_in_data, std::int32_t count) {
    while (fragment) {
        std::int32_t left = fragment->length - offset_in_data;
        if (count < left) return {fragment, fragment->start + offset_in_data + count};
        count -= left;
        offset_in_data = 0;
        if (!fragment->next) break;
        fragment = fragment->next;
    }
    if (count == 0 && fragment) return {fragment, fragment->start + fragment->length};
    osiexit(buffer_stop::beyond_data);
}

}  // namespace

Bcb* buffers_in_use() {
    return pools().first_in_use;
}

void getdata(std::int32_t count, Fcb** first, Fcb** last) {
    auto& control = pools();
    std::int32_t fragments = (count + data_element_size - 1) / data_element_size;
    AUDST[1] += static_cast<std::uint32_t>(fragments);
    std::int32_t spare = fragments * data_element_size - count;
    *first = *last = nullptr;
    for (std::int32_t i = 0; i < fragments; ++i) {
        Md* element = control.data_elements.take();
        element->references = 0;
        Fcb* fragment = new_fragment(element, element->data, data_element_size, 0, data_element_size);
        (*last ? (*last)->next : *first) = fragment;
        *last = fragment;
    }
    if (fragments == 0) return;
    if (control.right) {
        (*first)->start = spare;
        (*first)->length -= spare;
    } else {
        (*last)->length -= spare;
    }
}

void reldata(Fcb* fragment) {
    auto& control = pools();
    while (fragment) {
        check(fragment);
        Fcb* next = fragment->next;
        Md* memory = fragment->memory;
        if (--memory->references == 0) {
            if (memory->kind == 0) {
                control.data_elements.give(memory);
            } else {
                osired(memory->kind, memory->data);
                control.descriptors.give(memory);
            }
        }
        control.fragments.give(fragment);
        fragment = next;
    }
}

void osigetb(Bcb** chain, std::int32_t count) {
    *chain = count > 0 ? buffer_of(count) : nullptr;
}

void osirelb(Bcb** chain) {
    for (Bcb* buffer = *chain; buffer;) buffer = release_one(buffer);
    *chain = nullptr;
}

void osispcb(Bcb** buffer, std::int32_t count) {
    if (count <= 0) return;
    if (!*buffer) return osigetb(buffer, count);
    Bcb* target = *buffer;
    check(target);
    Fcb* first = target->first;
    if (first->start < count) {
        std::int32_t missing = count - first->start;
        first->length += first->start;
        first->start = 0;
        Fcb *front, *front_last;
        getdata(missing, &front, &front_last);
        front_last->next = first;
        target->first = front;
    } else {
        first->start -= count;
        first->length += count;
    }
    target->length += count;
}

void osistlb(Bcb** buffer, std::int32_t count) {
    if (!*buffer) {
        if (count > 0) osigetb(buffer, count);
        return;
    }
    Bcb* target = *buffer;
    check(target);
    if (count <= 0) {
        *buffer = release_one(target);
        return;
    }
    auto& control = pools();
    if (count < target->length) {
        std::int32_t remaining = count;
        Fcb* fragment = target->first;
        while (remaining > fragment->length) {
            remaining -= fragment->length;
            fragment = fragment->next;
        }
        fragment->length = remaining;
        reldata(fragment->next);
        fragment->next = nullptr;
        target->last = fragment;
        reset_cursor(target);
    } else if (count > target->length) {
        std::int32_t growth = count - target->length;
        Fcb* last = target->last;
        std::int32_t room = last->capacity - last->start - last->length;
        std::int32_t used = std::min(room, growth);
        last->length += used;
        if (growth > used) {
            control.right = false;
            Fcb *more, *more_last;
            getdata(growth - used, &more, &more_last);
            control.right = true;
            last->next = more;
            target->last = more_last;
        }
    }
    target->length = count;
}

void osiremb(Bcb** buffer, std::int32_t count) {
    if (!*buffer || count <= 0) return;
    Bcb* target = *buffer;
    check(target);
    if (count >= target->length) {
        *buffer = release_one(target);
        return;
    }
    std::int32_t remaining = count;
    while (remaining >= target->first->length) {
        Fcb* covered = target->first;
        remaining -= covered->length;
        target->first = covered->next;
        covered->next = nullptr;
        reldata(covered);
    }
    target->first->start += remaining;
    target->first->length -= remaining;
    target->length -= count;
    reset_cursor(target);
}

void osiasmb(Bcb** result, Bcb** first, Bcb** second) {
    Bcb* front = std::exchange(*first, nullptr);
    Bcb* back = std::exchange(*second, nullptr);
    if (!front || !back) {
        *result = front ? front : back;
        return;
    }
    check(front);
    check(back);
    front->last->next = back->first;
    front->last = back->last;
    front->length += back->length;
    free_buffer(back);
    *result = front;
}

void osifrgb(Bcb** head, Bcb** rest, Bcb** buffer, std::int32_t count) {
    Bcb* source = std::exchange(*buffer, nullptr);
    *head = *rest = nullptr;
    if (!source) return;
    check(source);
    check(source->first);
    check(source->last);
    if (count <= 0) {
        // Nothing goes to the head: the chain stays whole as the rest.
        *rest = source;
        return;
    }
    if (count >= source->length) {
        *rest = source->next;
        source->next = nullptr;
        *head = source;
        return;
    }
    Bcb* front = new_buffer();
    Fcb* old_cursor = source->cursor;
    std::int32_t remaining = count;
    Fcb* fragment = source->first;
    Fcb* previous = nullptr;
    while (remaining >= fragment->length) {
        remaining -= fragment->length;
        previous = fragment;
        fragment = fragment->next;
    }
    front->first = source->first;
    if (remaining == 0) {
        front->last = previous;
        previous->next = nullptr;
        source->first = fragment;
    } else {
        // The cut falls inside this fragment: a second window on the same memory starts the rest.
        std::uint8_t* cut = fragment->base + fragment->start + remaining;
        Fcb* second = new_fragment(fragment->memory, cut, fragment->capacity - fragment->start - remaining, 0,
                                   fragment->length - remaining);
        second->next = fragment->next;
        fragment->capacity = fragment->start + remaining;
        fragment->length = remaining;
        fragment->next = nullptr;
        if (source->last == fragment) source->last = second;
        front->last = fragment;
        source->first = second;
    }
    front->length = count;
    source->length -= count;
    reset_cursor(front);
    // A cursor left on a fragment that went to the head moves to the rest's new first fragment.
    for (Fcb* moved = front->first; moved; moved = moved->next)
        if (moved == old_cursor) reset_cursor(source);
    *head = front;
    *rest = source;
}

void osistxb(Bcb* buffer, std::int32_t count) {
    check(buffer);
    if (count > buffer->length) osiexit(buffer_stop::beyond_data);
    if (count == buffer->length) return;
    auto place = walk(buffer->first, 0, count);
    buffer->cursor = place.fragment;
    buffer->position = place.position;
}

void osiskpb(Bcb* buffer, std::int32_t count) {
    check(buffer);
    auto place = walk(buffer->cursor, buffer->position - buffer->cursor->start, count);
    buffer->cursor = place.fragment;
    buffer->position = place.position;
}

namespace {

/// Copies between the buffer at its position and `outside`, in the direction asked, and advances the position.
template <bool IntoBuffer>
std::int32_t transfer(Bcb* buffer, std::uint8_t* outside, std::int32_t count) {
    check(buffer);
    std::int32_t done = 0;
    Fcb* fragment = buffer->cursor;
    while (fragment && done < count) {
        std::int32_t available = fragment->start + fragment->length - buffer->position;
        std::int32_t step = std::min(available, count - done);
        std::uint8_t* place = fragment->base + buffer->position;
        if (IntoBuffer)
            std::memcpy(place, outside + done, static_cast<std::size_t>(step));
        else
            std::memcpy(outside + done, place, static_cast<std::size_t>(step));
        done += step;
        buffer->position += step;
        if (buffer->position == fragment->start + fragment->length && fragment->next) {
            fragment = fragment->next;
            buffer->cursor = fragment;
            buffer->position = fragment->start;
        } else if (step == 0) {
            break;
        }
    }
    return done;
}

}  // namespace

std::int32_t osiwrb(Bcb* buffer, const void* source, std::int32_t count) {
    return transfer<true>(buffer, static_cast<std::uint8_t*>(const_cast<void*>(source)), count);
}

std::int32_t osirdb(Bcb* buffer, void* destination, std::int32_t count) {
    return transfer<false>(buffer, static_cast<std::uint8_t*>(destination), count);
}

Md* osiexpb(Bcb** buffer, void* memory, std::int32_t length, std::int32_t capacity, std::int32_t start, int kind) {
    Md* descriptor = pools().descriptors.take();
    std::uint8_t secondary = descriptor->secondary;
    *descriptor = Md{md_in_use, nullptr, static_cast<std::uint8_t*>(memory), 0, kind, secondary};
    Fcb* fragment = new_fragment(descriptor, descriptor->data, capacity, start, length);
    if (!*buffer) {
        Bcb* fresh = new_buffer();
        fresh->first = fresh->last = fragment;
        fresh->length = length;
        reset_cursor(fresh);
        *buffer = fresh;
    } else {
        check(*buffer);
        (*buffer)->last->next = fragment;
        (*buffer)->last = fragment;
        (*buffer)->length += length;
    }
    return descriptor;
}

Md* osibcre(Bcb** chain, void* memory, std::int32_t length, std::int32_t capacity, std::int32_t start, int kind) {
    *chain = nullptr;
    return osiexpb(chain, memory, length, capacity, start, kind);
}

void osirtvb(void** memory, int* kind) {
    auto& control = pools();
    Md* descriptor = control.retrieve;
    if (!descriptor) {
        *memory = nullptr;
        return;
    }
    control.retrieve = descriptor->next;
    *memory = descriptor->data;
    *kind = descriptor->kind;
    control.descriptors.give(descriptor);
}

void plpbcb(int count) {
    pools().buffers.prebuild(count);
}
void plpfcb(int count) {
    pools().fragments.prebuild(count);
}
void plpmd(int count) {
    pools().descriptors.prebuild(count);
}
void plpde(int count) {
    pools().data_elements.prebuild(count);
}

std::int64_t chain_length(const Bcb* chain) {
    std::int64_t total = 0;
    for (; chain; chain = chain->next) total += chain->length;
    return total;
}

}  // namespace kesta::cmd
