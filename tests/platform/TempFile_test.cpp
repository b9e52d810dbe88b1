/*
 * Checks where temporary files go, how they are created and when they vanish. Each test works in a
 * fresh folder that the fixture makes and removes, so the state of the shared temporary folder
 * cannot affect the results. A file must be private to its owner, reachable by name and descriptor
 * alike, and gone after Close or destruction.
 */
#include "platform/TempFile.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tw;

namespace {

// Puts an environment variable back at scope end, also when a failed assertion leaves the test
// early. It keeps the name pointer without copying, so the name must outlive the guard.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name)
    {
        // The value is copied because a later setenv may invalidate what getenv returned. An unset
        // variable leaves old_ empty, so the destructor unsets it again instead of setting an
        // empty text.
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class TempFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so the pattern must be a writable string.
        std::string pattern = (fs::temp_directory_path() / "tw-temp-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        // With an error code, remove_all reports a failed removal here instead of throwing out of
        // the teardown.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string folder;
};

} // namespace

TEST_F(TempFileTest, FolderFromTmpdir)
{
    EnvGuard keep("TMPDIR");
    setenv("TMPDIR", folder.c_str(), 1);
    EXPECT_EQ(TemporaryFolderPath(), folder + "/");
    setenv("TMPDIR", (folder + "/").c_str(), 1);
    EXPECT_EQ(TemporaryFolderPath(), folder + "/");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(TemporaryFolderPath(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(TemporaryFolderPath(), "/tmp/");

    setenv("TMPDIR", folder.c_str(), 1);
    TTempFile f("Vellum");
    EXPECT_EQ(fs::path(f.Name()).parent_path(), fs::path(folder));
}

TEST_F(TempFileTest, CreatedPrivateAndRemovedOnClose)
{
    TTempFile f("Vellum", folder);
    ASSERT_TRUE(f.IsOpen());
    std::string name = f.Name();
    // rfind from position 0 can match just at the start, which makes this a prefix test.
    EXPECT_EQ(name.rfind(folder + "/Vellum", 0), 0u) << name;
    // A slash, the six letters of the prefix and six generated characters.
    EXPECT_EQ(name.size(), folder.size() + 1 + 6 + 6);
    struct stat st {};
    ASSERT_EQ(fstat(f.Handle(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The descriptor is the file behind the name.
    struct stat byName {};
    ASSERT_EQ(stat(name.c_str(), &byName), 0);
    EXPECT_EQ(st.st_ino, byName.st_ino);
    EXPECT_EQ(write(f.Handle(), "abc", 3), 3);
    EXPECT_EQ(fs::file_size(name), 3u);

    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(fs::exists(name));
    f.Close();  // a second close does nothing
}

TEST_F(TempFileTest, RemovedWhenDestroyedAndNamesAreUnique)
{
    std::string a, b;
    {
        TTempFile first("Vellum", folder);
        TTempFile second("Vellum", folder);
        a = first.Name();
        b = second.Name();
        EXPECT_NE(a, b);
        EXPECT_TRUE(fs::exists(a));
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(TempFileTest, MissingFolderRaises)
{
    try {
        TTempFile f("Vellum", folder + "/missing");
        FAIL() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode, ENOENT);
        // The message names the pattern with its X still in place, since no file was created.
        EXPECT_NE(e.Message.find(folder + "/missing/VellumXXXXXX"), std::string::npos) << e.Message;
    }
}
