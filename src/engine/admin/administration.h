// The engine's answers to the operator's show, vary, find and debug commands: the administration dispatcher and
// the reports of entities, parameters, flags, counters, channels, contexts, SAPs, pools and thresholds.
//
// Every answer is a set of report records of the engine kernel (reporter kind and number 99). A refusal is an
// answer with its own code and leaves the engine as it was; no request stops the engine.
#pragma once

#include <cstdint>

#include "engine/kernel/entity.h"

namespace kesta::admin {

/// The kernel's record codes.
namespace answer {
inline constexpr int entity_parameters = 1;
inline constexpr int parameter_set = 2;
inline constexpr int frame_pool = 3;
inline constexpr int buffer_pool = 4;
inline constexpr int entity_summary = 5;
inline constexpr int channel = 6;
inline constexpr int sap = 7;
inline constexpr int sap_varied = 10;
inline constexpr int trace_varied = 11;
inline constexpr int context = 12;
inline constexpr int unknown_parameter = 14;
inline constexpr int unknown_entity = 15;
inline constexpr int dispatch_trace = 16;
inline constexpr int no_such_sap = 17;
inline constexpr int binary_command = 18;
inline constexpr int unknown_vary = 20;
inline constexpr int unknown_show = 21;
inline constexpr int unknown_request = 22;
inline constexpr int channel_not_in_use = 23;
inline constexpr int no_such_channel = 24;
inline constexpr int context_not_in_use = 25;
inline constexpr int no_such_context = 26;
inline constexpr int entity_title = 27;
inline constexpr int channel_closed = 28;
inline constexpr int sap_path = 29;
inline constexpr int entity_on = 30;
inline constexpr int entity_off = 31;
inline constexpr int unknown_entity_request = 33;
inline constexpr int entity_closed = 34;
inline constexpr int refused_now = 35;
inline constexpr int interactions_defined = 36;
inline constexpr int sap_refused = 37;
inline constexpr int stream_frames = 38;
inline constexpr int title_refused = 39;
inline constexpr int prefix_defined = 40;
inline constexpr int no_error_hook = 41;
inline constexpr int flag_groups = 44;
inline constexpr int flag_set = 45;
inline constexpr int flag_refused = 46;
inline constexpr int texts = 47;
inline constexpr int value_refused = 48;
inline constexpr int trace_mode = 49;
inline constexpr int buffers_held = 50;
inline constexpr int thresholds = 53;
inline constexpr int thresholds_refused = 54;
inline constexpr int entities = 70;
inline constexpr int sap_search = 71;
inline constexpr int context_search = 72;
inline constexpr int counters = 76;
}  // namespace answer

/// The entity number of a request addressed to the kernel itself.
inline constexpr int kernel_entity = 99;
/// The class of the threshold records and of the engine's start record.
inline constexpr int resource_class = 5;

/// Starts a record of the engine kernel.
void kernel_record(int code, int record_class = 0);
/// A record of the engine kernel holding one integer item.
void kernel_record(int code, int tag, std::int32_t value);

/// `part` in hundredths of `whole`, as the threshold records show it; 0 for an empty pool.
int percentage(std::int32_t part, std::int32_t whole);

/// Runs one administration request and flushes its answer (`osiadm`).
void osiadm(int entity, char letter, char sub_letter, std::int32_t index);

/// Appends the counters of a block, after a counters record when `header`; nothing for a missing or empty block.
const kernel::cntcb* admcntr(const kernel::cntcb* block, bool header);

/// The SAP reports of a range, flushed (`oadshs`).
void oadshs(bool with_addresses, int first, int last);
/// The threshold report, flushed.
void oshthh();
/// The address report of a SAP, flushed.
void osiprad(int sap);

/// What "Find Sap" looks for; each criterion has a value that stands for "any".
struct SapSearch {
    static constexpr std::int32_t any_higher = 0;
    static constexpr std::int32_t any_lower = 80;
    static constexpr std::int32_t any_service = 0;
    static constexpr std::int32_t any_parent = -2;
    static constexpr std::int32_t any_child = -1;

    char show;                     ///< 'y' SAP reports, 'Y' with addresses, otherwise indexes only
    std::int32_t offset;           ///< the first SAP examined
    std::int32_t asked;            ///< the most SAPs found
    const std::uint8_t* selector;  ///< counted; length 0xFF: any
    std::int32_t higher;           ///< the user entity
    std::int32_t lower;            ///< the provider entity
    std::int32_t service;
    std::int32_t parent;
    std::int32_t built_on;  ///< a SAP whose parent the found one is
};
void osfsap(const SapSearch& search);

/// What "Find Ctx" looks for in one entity's contexts.
struct ContextSearch {
    std::int32_t entity;
    char show;  ///< 'y': context reports, otherwise numbers only
    std::int32_t offset;
    std::int32_t asked;
    const std::uint8_t* remote_address;  ///< counted; length 0xFF: any
    std::int32_t local_sap;              ///< -1: any
    std::int32_t high_channel;           ///< 0: any
    std::int32_t low_channel;            ///< 0: any
    std::int32_t quality;                ///< -1: any
    const std::uint8_t* option1;         ///< counted; length 0xFF: any
    const std::uint8_t* option2;
};
void osfctx(const ContextSearch& search);

/// Forgets the SAP count that the first search took (module unload, and between tests).
void forget_sap_count();

/// The criteria an entity's spec hook finds in the PDU work area when it is asked to test the current context
/// (`spec_code::find_context`). It clears `searching` in the context's entity word when it takes part in searches,
/// and sets `found` when the context matches.
struct ContextCriteria {
    const std::uint8_t* remote_address;
    const std::int32_t* local_sap;
    const std::int32_t* high_channel;
    const std::int32_t* low_channel;
    const std::int32_t* quality;
    const std::uint8_t* option1;
    const std::uint8_t* option2;
};
namespace context_mark {
inline constexpr std::uint16_t searching = 0x2000;
inline constexpr std::uint16_t found = 0x4000;
}  // namespace context_mark

}  // namespace kesta::admin
