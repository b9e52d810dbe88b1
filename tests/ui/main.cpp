// The window tests: offscreen, over the real engine. The argument names the test class to run
// (one CTest entry each); further arguments go to Qt Test.
#include "tests/ui/UiTest.h"

#include "tests/ui/Desktop.h"

#include "ui/TidewellApplication.h"

#include <cstdio>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>

namespace tidewell::test {

std::map<std::string, TestFactory>& UiTests()
{
    static std::map<std::string, TestFactory> tests;
    return tests;
}

std::set<std::string>& DesktopTests()
{
    static std::set<std::string> tests;
    return tests;
}

} // namespace tidewell::test

// The web engine's library frees some objects with a size of their base class: a mismatch in
// Qt's build, not in this program.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

namespace {

// Mesa's driver, which an X display's OpenGL loads, keeps a few blocks it never frees and is
// unloaded when the application ends, before the leak report: kept loaded, the report can name
// it, and lsan.supp passes it.
void KeepGraphicsDriversLoaded()
{
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("/dri/") != std::string::npos) static_cast<std::vector<std::string>*>(found)->push_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers) dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

// CTest's code for a test that was skipped.
constexpr int SkippedTest = 77;

int main(int argc, char** argv)
{
    // A test that needs a window manager gets a desktop of its own, made before the application
    // connects to it; it is skipped only when the desktop cannot start.
    std::unique_ptr<tidewell::test::Desktop> desktop;
    if (argc >= 2 && tidewell::test::DesktopTests().count(argv[1])) {
        desktop = std::make_unique<tidewell::test::Desktop>();
        if (!desktop->Error().empty()) {
            std::printf("SKIP: %s needs a desktop with a window manager: %s\n", argv[1], desktop->Error().c_str());
            return SkippedTest;
        }
        qputenv("DISPLAY", QByteArray::fromStdString(desktop->Name()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Mesa's software rasteriser without LLVM: llvmpipe compiles its shaders on this thread
        // through LLVM's thread-local storage, whose block LeakSanitizer can take for one with a
        // size header and read at a wrong address, which crashed its check at the exit now and
        // then. The window's OpenGL surface is the same.
        if (qEnvironmentVariableIsEmpty("GALLIUM_DRIVER")) qputenv("GALLIUM_DRIVER", "softpipe");
        tidewell::test::CurrentDesktop() = desktop.get();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    // A hang is CTest's to end (its time-out of 600 s for the class): Qt Test's own watchdog, 300 s
    // for one function, cut a long road short on a machine busy with other tests, whatever the
    // test was waiting for.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) qputenv("QTEST_FUNCTION_TIMEOUT", "590000");
    tidewell::TidewellApplication app(argc, argv);
    vellum::EngineStartup();
    auto& tests = tidewell::test::UiTests();
    if (argc < 2 || !tests.count(argv[1])) {
        for (const auto& [name, factory] : tests) std::printf("%s\n", name.c_str());
        return argc < 2 ? 0 : 2;
    }
    std::unique_ptr<QObject> test = tests[argv[1]]();
    char* rest[64];
    int count = 0;
    rest[count++] = argv[0];
    for (int i = 2; i < argc && count < 63; ++i) rest[count++] = argv[i];
    const int failed = QTest::qExec(test.get(), count, rest);
    test.reset();
    if (desktop) KeepGraphicsDriversLoaded();
    return failed;
}
