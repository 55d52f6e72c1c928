// The two functions the plug-in exports beside its entries, for programs that build addresses themselves.
#pragma once

extern "C" {
/// The hexadecimal digits of an NSAP text into `out`, which holds twice the text's length and one; 0 or -1.
int str2nsap(char* out, const char* text);
/// The transport address of digits and a selector text into `out`, which holds 2 + the selector's length + half
/// the digits; its length, or -1 for an odd count or a part of more than 255 octets.
int tsap2net(unsigned char* out, const char* digits, const char* tsel);
}
