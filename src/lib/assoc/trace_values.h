// The trace's pictures of attribute values, primitive names and engine message headers.
#pragma once

#include "lib/assoc/attributes.h"

namespace kesta::assoc {

/// Writes the attribute's name line and gives its two value forms; nothing for an id that is no attribute.
unsigned long print_attribute_name(unsigned long id, ValueKind* given, ValueKind* stored);

/// Writes the lines of a value of the given form; -1 (ap_errno "Internal error") for a form it does not know.
int print_value(ValueKind kind, const void* value);

/// Writes the primitive's name line; nothing for a type that is no primitive.
unsigned long print_primitive_name(unsigned long sptype);

/// Writes a 12-octet engine message header, and with it the dump of the parameter area that follows it.
void print_message_header(const unsigned char* header);
void print_primitive_header(const unsigned char* message);

}  // namespace kesta::assoc
