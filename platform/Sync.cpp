#include "platform/Sync.h"

namespace tw {

void TCriticalSection::Enter() { mutex_.lock(); }
void TCriticalSection::Leave() { mutex_.unlock(); }
bool TCriticalSection::TryEnter() { return mutex_.try_lock(); }

} // namespace tw
