// The engine's answers to the operator's show, vary, find and debug commands: the administration dispatcher and
// the reports of entities, parameters, flags, counters, channels, contexts, SAPs, pools and thresholds.
//
// Every answer is a set of report records of the engine kernel (reporter kind and number 99). A refusal is an
// answer with its own code and leaves the engine as it was; no request stops the engine.
#pragma once

#include <cstdint>
#include <span>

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

/// Tags of the items in the kernel's records (bits 8 to 14 the value's type, 0 to 7 its identifier).
namespace item {
inline constexpr int free_contexts = 0x0100;         ///< Free context slots of an entity.
inline constexpr int free_channels = 0x0101;         ///< Free channel slots of an entity.
inline constexpr int in_use = 0x0102;                ///< Slots in use, after the free ones.
inline constexpr int free_count = 0x0103;            ///< Free blocks of a pool.
inline constexpr int per_allocation = 0x0104;        ///< Blocks a pool grows by.
inline constexpr int element_size = 0x0105;          ///< Size of a data element.
inline constexpr int context_state = 0x0106;         ///< The state number an entity keeps in a context.
inline constexpr int data_length = 0x0109;           ///< Trace data length, in units of 128 octets.
inline constexpr int parent = 0x010B;                ///< A SAP's parent.
inline constexpr int sap_state = 0x010C;             ///< A SAP's state.
inline constexpr int user_entity = 0x010E;           ///< A SAP's user entity (-1: none).
inline constexpr int provider_entity = 0x010F;       ///< A SAP's provider entity (-1: none).
inline constexpr int service = 0x0110;               ///< A SAP's service number.
inline constexpr int upper_access = 0x0111;          ///< A SAP's higher access method.
inline constexpr int entity_kind = 0x0112;           ///< An entity's kind.
inline constexpr int elements_allocated = 0x0113;    ///< Data elements allocated.
inline constexpr int buffers_allocated = 0x0114;     ///< Buffer blocks allocated.
inline constexpr int frames_allocated = 0x0115;      ///< Frames allocated outside the STREAMS frame pool (always 0).
inline constexpr int frame_bytes = 0x0116;           ///< Octets held by the STREAMS frame pool.
inline constexpr int parameter_number = 0x0117;      ///< A parameter's number.
inline constexpr int parameter_value = 0x0118;       ///< A parameter's minimum, then its value.
inline constexpr int reported_channel = 0x0119;      ///< The channel a report or refusal names.
inline constexpr int user_side_entity = 0x011B;      ///< The entity on a channel's user side.
inline constexpr int provider_side_entity = 0x011C;  ///< The entity on a channel's provider side.
inline constexpr int reported_context = 0x011D;      ///< The context a report or refusal names.
inline constexpr int searched_total = 0x011E;        ///< What a search looked through: SAPs, or contexts in use.
inline constexpr int continue_at = 0x011F;  ///< Where a search goes on (0 for a context search that ran to the end).
inline constexpr int found = 0x0120;        ///< How many a search found.
inline constexpr int mount_flags = 0x0128;  ///< A SAP's mount word.
inline constexpr int low_element_threshold = 0x0129;   ///< Data elements below which a shortage begins.
inline constexpr int low_buffer_threshold = 0x012A;    ///< Buffer blocks below which a shortage begins.
inline constexpr int high_element_threshold = 0x012B;  ///< Data elements at which a shortage ends.
inline constexpr int high_buffer_threshold = 0x012C;   ///< Buffer blocks at which a shortage ends.
inline constexpr int threshold_share = 0x012D;         ///< The threshold before it in hundredths of its pool.
inline constexpr int parameter_label = 0x0202;         ///< A parameter's label.
inline constexpr int not_in_use = 0x0204;              ///< Empty octets: the slot named before it holds nothing.
inline constexpr int text = 0x0206;                    ///< A text of a definition or an answer.
inline constexpr int subchain_letter = 0x0408;         ///< Whether the trace shows whole chains (y or n).
inline constexpr int vary_letter = 0x040A;             ///< The letter of a vary request.
inline constexpr int entity_state = 0x040D;            ///< An entity's state letter.
inline constexpr int channel_state = 0x041A;           ///< A channel's state letter.
inline constexpr int private_value = 0x0600;           ///< A SAP's first four subnetwork octets.
inline constexpr int text_octets = 0x0606;             ///< The octets that go with a text.
inline constexpr int feature_mask = 0x060D;            ///< A SAP's four option octets.
inline constexpr int number = 0x8100;                  ///< The number a request named.
inline constexpr int found_context = 0x8103;           ///< A context a search found.
inline constexpr int channel = 0x8104;                 ///< A channel number, or a SAP's channel count.
inline constexpr int entity = 0x8105;                  ///< An entity's number.
inline constexpr int sap = 0x8108;                     ///< A SAP's index.
inline constexpr int first_child = 0x8109;             ///< A SAP's first child.
inline constexpr int companion = 0x810E;  ///< The value that completes the item before it: a maximum, a next sibling, a
                                          ///< lower access method, or a side's context.
inline constexpr int entity_name = 0x8201;      ///< An entity's name.
inline constexpr int unknown_address = 0x8204;  ///< "??": an address that cannot be shown.
inline constexpr int heading = 0x8206;          ///< The heading of a mount or mark answer.
inline constexpr int letter = 0x8402;           ///< The letter of a request, echoed or refused.
inline constexpr int first_counter16 = 0x8507;  ///< An entity's or context's first 16-bit counter.
inline constexpr int first_counter32 = 0x850F;  ///< Its first 32-bit counter.
inline constexpr int next_counter = 0x8515;     ///< Each further counter.
inline constexpr int address = 0x8604;          ///< A SAP's full address, or one component of it.
inline constexpr int selector = 0x8605;         ///< A counted selector or alias.
inline constexpr int title = 0x8606;            ///< An entity's title.
inline constexpr int flag_group = 0x8701;       ///< The octet of one flag group.
}  // namespace item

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
/// Appends counters as `admcntr` writes them: the 16-bit ones, then the 32-bit ones in 31 bits.
void counter_items(std::span<const std::uint16_t> counters16, std::span<const std::uint32_t> counters32);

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
