// Temporary files: made with mkstemp in the temporary folder, mode 0600, used only through the
// descriptor mkstemp returned (the name is never opened again), removed when closed.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// $TMPDIR when set and not empty, else "/tmp"; always with a trailing '/'.
std::string TemporaryFolderPath();

class TTempFile {
public:
    // Creates "<folder><prefix>XXXXXX" (folder defaults to TemporaryFolderPath()).
    // Raises EOSError naming the pattern when the file cannot be made.
    explicit TTempFile(std::string_view prefix, std::string_view folder = {});
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    int Handle() const { return handle_; }
    const std::string& Name() const { return name_; }
    bool IsOpen() const { return handle_ >= 0; }
    // Closes the descriptor and removes the file; raises EOSError when the removal fails
    // (the descriptor is closed either way). A second Close does nothing.
    void Close();

private:
    void CloseQuietly() noexcept;

    std::string name_;
    int handle_ = -1;
};

} // namespace tw
