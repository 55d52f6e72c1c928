// The timer list of one network entity: the hellos of the local attachments, the holding times of learnt SNPAs and
// of route cache entries. The list is fed elapsed time in half-seconds and moves in passes of ten seconds, so a
// timer armed with 1 fires at the next pass and one armed with 15 at the second.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace kesta::network::esis {

class TimerList;

/// What an expiring timer does; the owner of the element decides.
enum class TimerKind : std::int16_t {
    none = 0,
    is_hello = 1,      ///< Send an ISH on the attachment's subnetwork.
    es_hello = 2,      ///< Send an ESH on the attachment's subnetwork.
    is_snpa = 3,       ///< An SNPA of an IS entry has reached its holding time.
    es_snpa = 4,       ///< An SNPA of an ES entry has reached its holding time.
    route_cache = 5,   ///< A route cache entry has reached its holding time.
    circuit_idle = 6,  ///< The idle check of the X.25 circuits of an attachment.
};

/// One timer, a member of the record it times. It leaves its list when it dies.
class TimerElement {
public:
    TimerElement() = default;
    TimerElement(const TimerElement&) = delete;
    TimerElement& operator=(const TimerElement&) = delete;
    ~TimerElement() { stop(); }

    /// Runs when the element expires; the element is out of its list by then, and may be armed again.
    std::function<void()> on_expiry;

    bool armed() const { return list_ != nullptr; }
    /// Seconds left, 0 when not armed.
    std::int16_t remaining() const { return remaining_; }
    TimerKind kind() const { return kind_; }

    /// Sets the seconds left of an armed element, keeping its place in the list.
    void set_remaining(std::int16_t seconds) {
        if (armed()) remaining_ = seconds;
    }
    void stop();

private:
    friend class TimerList;
    TimerList* list_ = nullptr;
    std::uint64_t order_ = 0;
    std::int16_t remaining_ = 0;
    TimerKind kind_ = TimerKind::none;
};

class TimerList {
public:
    /// The ten seconds of one pass, in half-seconds.
    static constexpr unsigned pass_length = 20;
    static constexpr int pass_seconds = 10;
    /// The longest time an element holds: its remaining time is a signed 16-bit number.
    static constexpr int longest_time = 32767;

    TimerList() = default;
    TimerList(const TimerList&) = delete;
    TimerList& operator=(const TimerList&) = delete;
    ~TimerList();

    /// `ETiEnq`: arms the element, first in the list; a time beyond the longest is cut to it.
    void arm(TimerElement& element, int seconds, TimerKind kind);
    /// `ETiDeq`.
    void stop(TimerElement& element);

    /// `e2ittim`: takes the time since the last call; once ten seconds have gathered (any excess is dropped), every
    /// armed element loses ten seconds and those that reach zero fire, newest first. Every element is decremented,
    /// whatever the handlers do to the list.
    void elapse(unsigned half_seconds);

    std::size_t size() const { return armed_.size(); }

private:
    friend class TimerElement;
    unsigned gathered_ = 0;
    std::uint64_t next_order_ = 0;
    std::map<std::uint64_t, TimerElement*> armed_;
};

}  // namespace kesta::network::esis
