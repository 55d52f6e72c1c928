// Becoming a daemon that returns to its caller only once it serves.
#pragma once

#include <string_view>

#include "base/files.h"

namespace kesta::host {

/// The tie between a daemon and the process that started it, which waits until the daemon serves or fails.
class Detachment {
public:
    /// Closes the descriptors above standard error that the starter left open, then forks. The caller returns only
    /// in the daemon; the starting process exits with 0 once the daemon calls `serving`, or with 1 after the
    /// daemon's failure text, which it prints.
    static Detachment detach();

    /// The daemon serves: its starter may go, and its standard descriptors are let go too.
    void serving();
    /// The daemon cannot start: its starter prints `why` and exits with 1.
    void failed(std::string_view why);

private:
    explicit Detachment(FileDescriptor tie) : tie_(std::move(tie)) {}
    FileDescriptor tie_;
};

}  // namespace kesta::host
