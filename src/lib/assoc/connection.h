// Aborts the library makes itself, towards the engine and towards the application, and the resets of an
// endpoint's connection and receive variables. All work on the current endpoint.
#pragma once

#include "lib/assoc/endpoint.h"

namespace kesta::assoc {

/// Drops the current endpoint's association towards the engine with a provider abort of its own.
void pabort_down();

/// Makes up an A-P-ABORT indication (source 2, reason 0, no event) in the arguments of `ap_rcv`.
void pabort_up(unsigned long* sptype, ap_cdata_t* cdata, ap_ubuf_t* ubuf, int* flags);

/// Writes the send and receive records of an endpoint on the trace, under the internal level.
void trace_endpoint(const Ecb& ecb);

/// Resets the connection variables, keeping the state, the received header and the environment.
void clean_conn();

/// Resets the receive variables before a new interaction is stored.
void init_rvar();

/// Empties the table slot of `fd` and the current endpoint, after its record is freed.
void forget_endpoint(int fd);

/// A node of a circular, doubly linked list of received data, headed by a node of the same shape.
struct DataNode {
    DataNode* next;
    DataNode* prev;
};

/// Takes the first node of the list, or null when it is empty.
DataNode* get_dnode(DataNode* head);

/// Appends `node` at the end of the list.
void put_dnode(DataNode* head, DataNode* node);

}  // namespace kesta::assoc
