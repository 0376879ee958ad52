#pragma once

#include <cstdint>
#include <string>

// Text forms of armband identifiers shared by the libraries and the
// application. A MAC address is the 48-bit Bluetooth address held in the low
// bits of a 64-bit value; byte 0 is the least significant.

// Six two-digit lower-case hex bytes, byte 0 first, joined by `separator`
// (0x112233445566 with "-" reads 66-55-44-33-22-11). A separator that holds a
// hex digit gives "00-00-00-00-00-00"; a value above 48 bits gives the zero
// text with the given separator.
std::string formatMacAddress(std::uint64_t mac, const std::string& separator);

// The inverse of formatMacAddress: exactly twelve hex digits (either case) in
// pairs with `separator` exactly between pairs, the first pair byte 0. Any
// other text, or a separator that holds a hex digit, gives 0 ("no address").
std::uint64_t parseMacAddress(const std::string& text, const std::string& separator);

// Unsigned decimal, no sign, padding or grouping.
std::string uint64ToDecimalString(std::uint64_t value);

// The value of one hex digit (either case), or -1 for any other character.
int hexDigitValue(char c);
