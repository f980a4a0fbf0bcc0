// Bounded readers of guest memory for host handlers: guest strings with a
// byte limit and guest words, from main RAM and the scratchpad directly and,
// given a runtime, through the guest machine for any other address. Shared by
// the I/O-processor services and the SDK replacements.
#pragma once

#include <cstdint>
#include <string>

class PS2Runtime;

// Bytes from a guest address to the end of the memory region that holds it
// (main RAM or the scratchpad); 0 when the address reaches no host memory.
std::uint32_t guestContiguousBytes(std::uint32_t address);

// The guest string at address, at most maxBytes bytes, without its NUL; it
// ends early at a byte that cannot be read or where the address would pass
// 0xFFFFFFFF. Address 0 or a limit of 0 give the empty string.
std::string readPs2CStringBounded(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address,
                                  std::uint64_t maxBytes);
bool tryReadByteFromGuest(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint8_t& byte);
// Through a direct host pointer only; a word that would cross the end of its
// region is gathered byte by byte.
bool tryReadWordFromRdram(std::uint8_t* rdram, std::uint32_t address, std::uint32_t& word);
// By any means; on false the word is left as it was.
bool tryReadWordFromGuest(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, std::uint32_t& word);
