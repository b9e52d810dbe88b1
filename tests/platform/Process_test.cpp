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

// Children of this process that ended and were not waited for.
int Zombies()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (state == "Z" && parent == getpid()) ++count;
    }
    return count;
}

} // namespace

TEST(SpawnDetached, StartsTheProgramWithEachArgumentAsItStands)
{
    ScratchFolder folder("process");
    const std::string script = folder.path + "args.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$1.out\"\necho end >> \"$1.out\"\n";
    }
    chmod(script.c_str(), 0700);
    const std::string target = folder.path + "run";
    ASSERT_TRUE(tw::SpawnDetached({script, target, "two words", "a\"quote; rm -rf x", "$HOME", ""}));
    EXPECT_EQ(AwaitText(target + ".out"),
              "[" + target + "]\n[two words]\n[a\"quote; rm -rf x]\n[$HOME]\n[]\nend\n");
    // The ended child does not linger.
    int zombies = Zombies();
    for (int i = 0; i < 500 && zombies > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        zombies = Zombies();
    }
    EXPECT_EQ(zombies, 0);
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
