// On the target the link map places the variables; on the host they are
// ordinary globals.
#include "decoder/decoder.h"
#include "loader/loader.h"

namespace quenmar {
extern "C" {
uint32_t payload_remaining;
const uint8_t* payload_cursor;
decoder_state_record decoder_state;
uint32_t kernel_size;
uintptr_t kernel_address;
}
} // namespace quenmar
