// A clean memory layer for each test of buffers and frames, and the checks that it is left clean.
#pragma once

#include <gtest/gtest.h>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/shortage_retry.h"
#include "platform/streams/allocation_faults.h"
#include "platform/streams/scheduler.h"

namespace kesta::kernel::test {

/// A buffer holding `octets`, written at its cursor as a layer writes, with the cursor back at its start.
BufferChain buffer_of(OctetSpan octets, Placement placement = Placement::room_in_front);

/// The octets of a buffer, fragment by fragment, whatever its cursor.
Octets contents(const bcb& buffer);

/// How many fragments a buffer has.
std::size_t fragments(const bcb& buffer);

/// Whether the buffer's records agree with its fragments: magic, length, last fragment, cursor.
::testing::AssertionResult sound(const bcb& buffer);

/// Starts with empty pools, no retry pending and a fresh engine-block list; ends by checking that every buffer was
/// released and, once the memory layer is released, that no message block is left.
class BufferTest : public ::testing::Test {
protected:
    BufferTest() {
        retry = {};
        KmxInitMem();
        GCBM = {};
        EDB = {};
    }
    ~BufferTest() override {
        streams::stop_failing_allocations(streams::Allocator::message_blocks);
        streams::stop_failing_allocations(streams::Allocator::kernel_memory);
        KmxCancelRetry();
        EXPECT_EQ(EDB.head, nullptr) << "a buffer was not released";
        OsiRelMem();
        EXPECT_EQ(engine_block_count(), 0u);
        EXPECT_EQ(streams::block_census(), blocks_before_);
    }

    /// The loop that runs the retries, on a clock the test moves.
    streams::Scheduler scheduler;

private:
    streams::BlockCensus blocks_before_ = streams::block_census();
};

}  // namespace kesta::kernel::test
