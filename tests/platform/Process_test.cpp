#include "platform/Process.h"

#include "tests/support/ScratchFiles.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using vellum::test_support::ScratchFolder;

namespace {

// Waits up to ten seconds for the file to hold a complete text ending in "end\n".
std::string AwaitText(const std::string& file)
{
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.ends_with("end\n")) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// Waits up to five seconds for the process to be gone from /proc: ended and waited for (an
// ended child nobody waits for stays there as a zombie). Only that one entry is looked at:
// other processes come and go under a parallel test run.
bool AwaitReaped(const std::string& pid)
{
    for (int i = 0; i < 500; ++i) {
        std::error_code error;
        if (!std::filesystem::exists("/proc/" + pid, error) && !error) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(SpawnDetached, StartsTheProgramWithEachArgumentAsItStands)
{
    ScratchFolder folder("process");
    const std::string script = folder.path + "args.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho $$ > \"$1.pid\"\n"
               "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$1.out\"\necho end >> \"$1.out\"\n";
    }
    chmod(script.c_str(), 0700);
    const std::string target = folder.path + "run";
    ASSERT_TRUE(tw::SpawnDetached({script, target, "two words", "a\"quote; rm -rf x", "$HOME", ""}));
    EXPECT_EQ(AwaitText(target + ".out"),
              "[" + target + "]\n[two words]\n[a\"quote; rm -rf x]\n[$HOME]\n[]\nend\n");
    // The ended child does not linger.
    std::ifstream pidFile(target + ".pid");
    std::string pid;
    pidFile >> pid;
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(AwaitReaped(pid)) << "process " << pid << " still there";
}

TEST(SpawnDetached, AProgramThatCannotStartIsReported)
{
    errno = 0;
    EXPECT_FALSE(tw::SpawnDetached({"/nonexistent/tidewell-no-such-program"}));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(tw::SpawnDetached({"tidewell-no-such-program-on-path"}));
    EXPECT_FALSE(tw::SpawnDetached({}));
    EXPECT_FALSE(tw::SpawnDetached({""}));
}
