// actions.dat as it comes from disk: any bytes, any length. Whatever it holds, the loaded
// actions stay inside their bounds, and saving them gives a file that loads back the same.
#include "fuzz/FuzzSupport.h"
#include "reader/rssglobal.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReaderState state;
    ReadActionsImage(std::string_view(reinterpret_cast<const char*>(data), size), state);
    Check(state.ActionCount >= 0 && state.ActionCount <= MaxActions);
    for (int32_t i = 0; i < MaxActions; ++i) {
        Check(state.ActionTitles[i].size() <= ActionTitleBytes);
        Check(state.ActionCommands[i].size() <= ActionCommandBytes);
    }
    for (int32_t id = 1; id <= MaxSlotNumber; ++id) {
        const int32_t action = state.FeedActions.Get(id);
        Check(action >= -1 && action < state.ActionCount);
    }
    const std::string image = ActionsImage(state);
    Check(image.size() == ActionsFileSize);
    ReaderState again;
    ReadActionsImage(image, again);
    Check(ActionsImage(again) == image);
    return 0;
}
