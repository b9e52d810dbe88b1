// A temporary folder of a test program's own, made at static initialisation and named in
// $TMPDIR, so that the engine's temporary files go there and a test can see exactly which files
// are left behind. Declare one at namespace scope, before anything reads the folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vellum::test_support {

struct PrivateTempFolder {
    std::string path;
    // prefix names the folder, "<prefix>-XXXXXX" in the system's temporary folder.
    explicit PrivateTempFolder(const std::string& prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~PrivateTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
};

} // namespace vellum::test_support
