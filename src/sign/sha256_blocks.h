// SHA-256's compression function on the processor's own SHA instructions
// (x86-64 SHA extensions, Arm's crypto extension), for whole 64-byte
// blocks. Taken only when the processor reports them; otherwise the hash
// stays with mbed TLS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sha256_detail {

// Whether this build and this processor have the instructions.
[[nodiscard]] bool BlocksAvailable();

// Runs count blocks through the state (a, b, ..., h); only when available.
void Blocks(uint32_t (&state)[8], const uint8_t *data, size_t count);

// The round constants.
extern const uint32_t kRound[64];

}  // namespace sha256_detail
