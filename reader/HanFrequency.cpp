#include "reader/HanFrequency.h"

namespace tidewell {

int HanFrequency(char32_t cp)
{
    // Two blocks: the unified ideographs, then the compatibility ones.
    for (const HanFrequencyBlock& block : HanFrequencyBlocks()) {
        if (cp < block.First || cp > block.Last)
            continue;
        const char32_t index = cp - block.First;
        const uint8_t pair = block.Levels[index / 2];
        return index % 2 == 0 ? pair & 0x0F : pair >> 4;
    }
    return 0;
}

} // namespace tidewell
