#include "ee_vif1.h"

#include "capped_log.h"

namespace zarn::vu {

// Until the bridge exists it claims nothing: the VIF1 channel stays with the
// memory-side parser.
EeVif1::EeVif1(PS2Memory& memory, GifPath1* path1) : m_memory(memory), m_path1(path1) {}

EeVif1::~EeVif1() = default;

AdvanceResult EeVif1::advance(std::uint64_t, std::uint64_t) {
    static vantorra::CappedLine cap(1);
    vantorra::reportNotBuilt(cap, "zarn::vu::EeVif1::advance");
    return AdvanceResult{};
}

}  // namespace zarn::vu
