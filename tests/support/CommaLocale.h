// Switches the test process to a locale with a decimal comma: an installed one, or one compiled
// into a temporary folder. Restores the previous locale when it goes.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

namespace vellum::test_support {

class CommaLocale {
public:
    CommaLocale() : previous_(std::setlocale(LC_ALL, nullptr))
    {
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"})
            if (std::setlocale(LC_ALL, name)) {
                Check();
                return;
            }
        char dir[] = "/tmp/tidewell-locale-XXXXXX";
        if (!mkdtemp(dir)) return;
        folder_ = dir;
        std::string command = "localedef -i de_DE -f UTF-8 '" + folder_ + "/de_DE.utf8' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        setenv("LOCPATH", folder_.c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8")) Check();
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, previous_.c_str());
        if (!folder_.empty()) {
            unsetenv("LOCPATH");
            std::string command = "rm -rf '" + folder_ + "'";
            (void)std::system(command.c_str());
        }
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool Active() const { return active_; }

private:
    void Check() { active_ = std::localeconv()->decimal_point[0] == ','; }
    std::string previous_;
    std::string folder_;
    bool active_ = false;
};

} // namespace vellum::test_support
