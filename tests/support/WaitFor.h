// Waiting for a condition that another thread makes true, polled: for states that announce
// themselves by no event a test could wait on.
#pragma once

#include <chrono>
#include <thread>

namespace vellum::test_support {

// Waits up to the limit for the condition; false when it did not come.
template <class F> bool WaitFor(F&& condition, std::chrono::milliseconds limit = std::chrono::minutes(1))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace vellum::test_support
