/*
 * Plays edits on two buffers and repeats each on plain octet strings, so that the strings say what
 * the buffers must hold. One test walks through fixed lists of steps chosen around the 64-octet
 * frame size, the other draws 2000 steps from a fixed seed. Each step goes through
 * Scenario::apply, which changes buffer and model together, and then through matches, which
 * compares them; a wrong step is therefore named at once and not some steps later. The two buffers
 * live on from step to step, so later edits meet the fragments, the sharing and the free room that
 * earlier ones left.
 */
#include "engine/kernel/buffer_chain.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "buffer_fixture.h"
#include "engine/kernel/stop.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

using kesta::test::pattern;
using kesta::test::shown;

/// What a layer does to a buffer, applied alike to the buffer `a` (with `b` beside it) and to plain strings.
enum class Op {
    make_a,       ///< a = a new buffer of n octets, room in front
    make_b,       ///< b = a new buffer of n octets, room behind
    prepend,      ///< n octets written in front of a, as a header
    extend,       ///< a grows by n octets at its end, which are then written
    cut_end,      ///< a is cut to n octets
    cut_front,    ///< n octets are removed from the front of a
    split,        ///< a is cut after n octets: b takes the head, a keeps the rest
    join,         ///< a = a followed by b
    join_behind,  ///< a = b followed by a
    copy,         ///< b = a copy of a, sharing its data
};

// One edit and its count. The joins and the copy do not read `n`, so their steps leave it at 0.
struct Step {
    Op op;
    std::int32_t n = 0;
};

/// Both buffers and their model.
class Scenario {
public:
    explicit Scenario(unsigned seed) : seed_(seed) {}

    // Does one step on the buffers, then on the models. A failed ASSERT returns before the model
    // is changed; the failure is recorded, but the caller's loop goes on unless matches fails too.
    // Except for the two make steps and the joins, `a` must not be empty.
    void apply(Step step) {
        // Taken before the edit, because the extend, cut and split steps count from the old
        // length.
        auto length = static_cast<std::int32_t>(model_a_.size());
        switch (step.op) {
        case Op::make_a: replace(a_, model_a_, step.n, Placement::room_in_front); break;
        case Op::make_b: replace(b_, model_b_, step.n, Placement::room_behind); break;
        case Op::prepend: {
            Octets header = fresh(step.n);
            // The negative count puts the cursor on the first new octet, where osigwkb then writes
            // the header. A positive count would leave the cursor on its old octet, and the header
            // would overwrite data.
            ASSERT_EQ(osispcb(a_, -step.n), BufferStatus::done);
            osigwkb(*a_, step.n, Xcopyosi, header.data());
            model_a_.insert(model_a_.begin(), header.begin(), header.end());
            break;
        }
        case Op::extend: {
            Octets tail = fresh(step.n);
            // osistlb takes the whole new length and not the growth, so the same call lengthens
            // here and shortens in cut_end.
            ASSERT_EQ(osistlb(a_, length + step.n), BufferStatus::done);
            overwrite_end(*a_, tail);
            append(model_a_, tail);
            break;
        }
        case Op::cut_end:
            ASSERT_EQ(osistlb(a_, step.n), BufferStatus::done);
            if (step.n == 0) {
                model_a_.clear();
            } else {
                model_a_.resize(std::min<std::size_t>(model_a_.size(), step.n));
            }
            break;
        case Op::cut_front:
            osiremb(a_, step.n);
            // Removing more than the buffer holds empties the model, hence the smaller of the two
            // counts.
            model_a_.erase(model_a_.begin(), model_a_.begin() + std::min(step.n, length));
            break;
        case Op::split: {
            BufferChain head;
            // `a_` is both the source and the place for the rest. A count at or past the end gives
            // everything to the head: splitting 200 octets after 200 leaves `a` empty and `b` with
            // all of them.
            ASSERT_EQ(osifrgb(head, a_, a_, step.n), BufferStatus::done);
            b_ = std::move(head);
            auto cut = model_a_.begin() + std::min(step.n, length);
            model_b_.assign(model_a_.begin(), cut);
            model_a_.erase(model_a_.begin(), cut);
            break;
        }
        case Op::join:
            a_ = osiasmb(std::move(a_), std::move(b_));
            append(model_a_, model_b_);
            model_b_.clear();
            break;
        case Op::join_behind:
            a_ = osiasmb(std::move(b_), std::move(a_));
            model_a_.insert(model_a_.begin(), model_b_.begin(), model_b_.end());
            model_b_.clear();
            break;
        case Op::copy:
            // Replaces whatever `b` held, so the model is assigned and not appended to.
            ASSERT_EQ(osicpyb(b_, *a_), BufferStatus::done);
            model_b_ = model_a_;
            break;
        }
    }

    /// Whether both buffers hold what their models hold, and their records agree with their fragments.
    ::testing::AssertionResult matches() const {
        for (auto [chain, model, name] : {std::tuple{&a_, &model_a_, "a"}, std::tuple{&b_, &model_b_, "b"}}) {
            // No buffer at all is the right form of an empty string, but only of an empty one.
            if (!*chain) {
                if (!model->empty()) return ::testing::AssertionFailure() << name << " is empty";
                continue;
            }
            // The records are checked before the octets, since a wrong length or last fragment can
            // go with the right contents.
            if (auto check = sound(**chain); !check) return check << " in " << name;
            if (contents(**chain) != *model) {
                return ::testing::AssertionFailure()
                       << name << " holds " << shown(contents(**chain)) << "\nnot " << shown(*model);
            }
        }
        return ::testing::AssertionSuccess();
    }

    std::int32_t length_a() const { return static_cast<std::int32_t>(model_a_.size()); }
    std::int32_t length_b() const { return static_cast<std::int32_t>(model_b_.size()); }

private:
    // The seed moves on with every call, so no two pieces of data in one scenario are made from
    // the same seed.
    Octets fresh(std::int32_t n) { return pattern(static_cast<std::size_t>(n), ++seed_); }

    void replace(BufferChain& chain, Octets& model, std::int32_t n, Placement placement) {
        Octets octets = fresh(n);
        ASSERT_EQ(nosigetb(chain, n, placement), BufferStatus::done);
        // A count of 0 succeeds without making a buffer, and then there is nothing to write to.
        if (chain) osigwkb(*chain, n, Xcopyosi, octets.data());
        model = octets;
    }

    /// Writes `octets` over the last octets of the buffer, where room was just made.
    static void overwrite_end(bcb& buffer, OctetSpan octets) {
        // The number of old octets to pass over. After 127 octets in fragments of 63 and 64 grow
        // by 1, it is 127: it falls to 64, then to 0, and the write lands at the start of the
        // third fragment.
        std::size_t skip = static_cast<std::size_t>(buffer.length) - octets.size();
        for (auto* fragment = buffer.first_fragment; fragment != nullptr && !octets.empty();
             fragment = fragment->b_cont) {
            std::size_t in_fragment = fragment->size();
            // Equality also passes on, as the fragment then holds old octets only; an empty
            // fragment is passed in the same way.
            if (skip >= in_fragment) {
                skip -= in_fragment;
                continue;
            }
            std::size_t count = std::min(in_fragment - skip, octets.size());
            // Writing into shared storage would change the copy in the other buffer as well.
            ASSERT_FALSE(fragment->shared()) << "new octets in shared storage";
            std::copy_n(octets.begin(), count, fragment->b_rptr + skip);
            octets = octets.subspan(count);
            skip = 0;
        }
    }

    unsigned seed_;
    BufferChain a_;
    BufferChain b_;
    Octets model_a_;
    Octets model_b_;
};

using BufferChains = BufferTest;

TEST_F(BufferChains, EditsAcross64OctetFramesMatchAPlainStringModel) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // The counts aim at frame edges. Ten octets leave 54 of headroom, which 20 and 34 fill
    // exactly, so the next single octet needs a new frame. 300 octets lie as 44 and four times 64,
    // so removing 44 ends at a boundary; 200 lie as 8 and three times 64, so a split at 30 is
    // inside a frame and one at 8 is at its end. Cutting 30 octets to 10 frees 20 behind them,
    // just enough for the 20 in `b`.
    const std::vector<Case> cases{
        {"headers into headroom, then beyond it",
         {{Op::make_a, 10}, {Op::prepend, 20}, {Op::prepend, 34}, {Op::prepend, 1}, {Op::prepend, 130}}},
        {"a large buffer cut at and between frame boundaries",
         {{Op::make_a, 300},
          {Op::cut_front, 44},
          {Op::cut_front, 64},
          {Op::cut_front, 1},
          {Op::cut_end, 128},
          {Op::cut_end, 127},
          {Op::extend, 1},
          {Op::extend, 200},
          {Op::cut_end, 0}}},
        {"split inside a frame and at its end, then joined again",
         {{Op::make_a, 200},
          {Op::split, 30},
          {Op::join_behind},
          {Op::split, 64 - 56},
          {Op::join_behind},
          {Op::split, 200},
          {Op::join}}},
        {"a small buffer copied into the room behind another, a large one linked",
         {{Op::make_b, 20},
          {Op::make_a, 30},
          {Op::cut_end, 10},
          {Op::join},
          {Op::make_b, 100},
          {Op::join},
          {Op::extend, 70},
          {Op::cut_front, 5}}},
        {"a copy shares its data and never writes into it",
         {{Op::make_a, 150},
          {Op::copy},
          {Op::prepend, 8},
          {Op::extend, 9},
          {Op::join},
          {Op::copy},
          {Op::split, 70},
          {Op::join_behind},
          {Op::copy},
          {Op::cut_front, 100},
          {Op::split, 3},
          {Op::join}}},
    };
    for (unsigned seed = 0; const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        Scenario scenario{++seed};
        for (std::size_t index = 0; index < steps.size(); ++index) {
            scenario.apply(steps[index]);
            ASSERT_TRUE(scenario.matches()) << "after step " << index;
        }
    }
}

TEST_F(BufferChains, RandomEditsMatchAPlainStringModel) {
    std::mt19937 random{7};
    // Gives 0 to limit - 1; a limit below 1 counts as 1, so that the remainder is never taken by
    // zero.
    auto below = [&](std::int32_t limit) { return static_cast<std::int32_t>(random() % std::max(limit, 1)); };
    Scenario scenario{99};
    scenario.apply({Op::make_a, 100});
    for (int index = 0; index < 2000; ++index) {
        std::int32_t length = scenario.length_a();
        Step step;
        // The other steps dereference `a`, so an emptied one is made anew first. Only a split past
        // the end or the long cut below can empty it.
        if (length == 0) {
            step = {Op::make_a, 1 + below(300)};
        } else {
            switch (below(9)) {
            case 0: step = {Op::prepend, 1 + below(140)}; break;
            case 1: step = {Op::extend, 1 + below(140)}; break;
            case 2: step = {Op::cut_end, 1 + below(length)}; break;
            case 3: step = {Op::cut_front, below(length)}; break;
            // Up to 20 octets past the end, so that some splits hand the whole buffer over.
            case 4: step = {Op::split, 1 + below(length + 20)}; break;
            case 5: step = {Op::join}; break;
            case 6: step = {Op::join_behind}; break;
            case 7: step = {Op::copy}; break;
            default: step = {Op::make_b, 1 + below(150)}; break;
            }
        }
        // Overrides the step just drawn. A copy followed by a join doubles `a`, and without this
        // bound it could grow through the whole run.
        if (length > 4000) step = {Op::cut_end, below(1000)};
        scenario.apply(step);
        ASSERT_TRUE(scenario.matches()) << "after step " << index << " (" << static_cast<int>(step.op) << ", " << step.n
                                        << ")";
    }
}

}  // namespace
}  // namespace kesta::kernel::test
