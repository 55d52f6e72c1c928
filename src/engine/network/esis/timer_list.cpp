#include "engine/network/esis/timer_list.h"

#include <algorithm>
#include <vector>

namespace kesta::network::esis {

void TimerElement::stop() {
    if (list_) list_->stop(*this);
}

TimerList::~TimerList() {
    for (auto& [order, element] : armed_) {
        element->list_ = nullptr;
        element->remaining_ = 0;
    }
}

void TimerList::arm(TimerElement& element, int seconds, TimerKind kind) {
    element.stop();
    element.list_ = this;
    element.order_ = ++next_order_;
    element.remaining_ = static_cast<std::int16_t>(std::clamp(seconds, 0, longest_time));
    element.kind_ = kind;
    armed_.emplace(element.order_, &element);
}

void TimerList::stop(TimerElement& element) {
    if (element.list_ != this) return;
    armed_.erase(element.order_);
    element.list_ = nullptr;
    element.remaining_ = 0;
}

void TimerList::elapse(unsigned half_seconds) {
    gathered_ += half_seconds;
    if (gathered_ < pass_length) return;
    gathered_ = 0;

    // The handlers may arm, stop or destroy any element, so the expired ones are remembered by their place in the
    // list and found again before each one fires.
    std::vector<std::uint64_t> expired;
    for (auto place = armed_.rbegin(); place != armed_.rend(); ++place) {
        TimerElement& element = *place->second;
        element.remaining_ = static_cast<std::int16_t>(element.remaining_ - pass_seconds);
        if (element.remaining_ < 1) expired.push_back(place->first);
    }
    for (std::uint64_t order : expired) {
        auto found = armed_.find(order);
        if (found == armed_.end()) continue;
        TimerElement& element = *found->second;
        stop(element);
        if (element.on_expiry) element.on_expiry();
    }
}

}  // namespace kesta::network::esis
