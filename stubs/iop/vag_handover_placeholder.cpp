// Stands in for the audio backend's VAG store until that is built: the
// hand-over of a captured file says so and keeps nothing.
#include "capped_log.h"
#include "ps2_audio_backend.h"

void PS2AudioBackend::onVagTransferFromBuffer(const std::uint8_t*, std::uint32_t, std::uint32_t) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "PS2AudioBackend::onVagTransferFromBuffer");
}
