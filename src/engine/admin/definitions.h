// The operator's definitions: the entities, SAPs, pools and texts that the "Def" commands set, and the answers of
// the SAP path commands. Each writes and flushes its own answer.
//
// Values arrive as the command reader stored them: a selector or text as a length octet and its characters, an
// absent one with the length octet 0xFF.
#pragma once

#include <array>
#include <cstdint>

namespace kesta::admin {

/// 1 while the engine has not started; otherwise answers that the definition is refused now, and 0.
int osiverc();

/// Gives a SAP its entities, parent, selector and service (before start).
void ostsap(int sap, int parent, const std::uint8_t* selector, int higher, int lower, int service);
/// Sizes an entity's context, channel and counter tables (before start); a counter count outside 0 to the context
/// count gives one counter block per context.
void ostent(int entity, int contexts, int channels, int counters);
/// Sizes the buffer pools (before start), keeping the thresholds' shares of them.
void ostpol(int buffers, int element_size, int elements);
/// Sets the size of the interaction pools (before start).
void ostint(int count);
/// Replaces the help prefix (before start).
void ostpre(const std::uint8_t* text);
/// Replaces a SAP's selector, or its private value (4 octets), or both.
void ostsfpr(int sap, const std::uint8_t* selector, const std::uint8_t* private_value);
/// Replaces a SAP's alias at `position` (1 the first).
void ostali(int sap, const std::uint8_t* selector, int position);
/// Replaces an entity's title (before start).
void ostltit(int entity, const std::uint8_t* title);
/// Sets a SAP's 4 feature octets.
void ostxsf(int sap, const std::uint8_t* mask);
/// Sets the shortage thresholds as shares of the pools in hundredths; 0 (lows) or 1 (highs) keeps one, and all
/// four kept resets them to a quarter and a half of the pools.
void ostthh(int low_elements, int low_buffers, int high_elements, int high_buffers);

/// Replaces one of the transport user-data cells with a counted value, and shows them all.
void set_user_data(std::array<std::uint8_t, 5>& cell, const std::uint8_t* value);
/// Shows the five transport user-data cells, one message each.
void show_user_data();
/// Replaces the all-subnetworks switch with a counted value, and shows it.
void set_all_subnetworks(const std::uint8_t* value);
void show_all_subnetworks();

/// Answers a SAP mount: the mounted SAP's index, or the refusal.
void answer_mount(int result);
/// Answers a SAP mark: the refusal, or the SAPs marked from `sap` down `depth` levels.
void answer_mark(int sap, int depth, int result);

}  // namespace kesta::admin
