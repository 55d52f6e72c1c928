// A bound on how deeply printers call one another for PDUs inside PDUs, which a peer can nest at will.
#pragma once

#include "lib/printers/trace.h"

namespace kesta::printers {

/// Counts one level of nesting for as long as it lives.
class NestingLevel {
public:
    static constexpr int deepest = 16;

    explicit NestingLevel(int& depth) : depth_(depth) { ++depth_; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    ~NestingLevel() { --depth_; }

    /// False, after a warning, when this level is one too many.
    bool allowed(Trace& trace) const {
        if (depth_ <= deepest) return true;
        trace.print("** PDUs nested more than %d deep\n", deepest);
        return false;
    }

private:
    int& depth_;
};

}  // namespace kesta::printers
