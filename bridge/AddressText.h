#pragma once

#include <cstdint>
#include <string>

// The six low bytes of an armband address, least significant first, as
// two-digit lower-case hex joined by "-".
std::string formatAddressHex(std::uint64_t address);

// Decodes the base-32 address text of the bootloader drive (A-Z are 0-25,
// 2-7 are 26-31, first character lowest; full stops ignored; at most ten
// characters) and writes it most significant byte first, as two-digit
// lower-case hex joined by "-". Anything that does not decode to a 48-bit
// value gives "".
std::string formatAddressFromText(const std::string& text);
