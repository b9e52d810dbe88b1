#include "platform/Files.h"

#include "platform/Exceptions.h"
#include "tests/support/FailingFolderSync.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tw;

namespace {

class FilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tw-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string Path(const std::string& name) const { return folder + "/" + name; }
    static std::string Content(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    size_t EntriesInFolder() const { return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())); }

    std::string folder;
};

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

} // namespace

TEST_F(FilesTest, CreateOpenReadWriteSeek)
{
    std::string name = Path("a.dat");
    int fd = FileCreate(name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileWrite(fd, "hello world", 11), 11);
    EXPECT_EQ(FileGetSize(fd), 11);
    EXPECT_EQ(FileSeek(fd, 6, fsFromBeginning), 6);
    char buf[16] = {};
    EXPECT_EQ(FileRead(fd, buf, 16), 5);  // stops at the end of the file
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(FileRead(fd, buf, 16), 0);
    EXPECT_EQ(FileSeek(fd, -5, fsFromEnd), 6);
    EXPECT_EQ(FileSeek(fd, 1, fsFromCurrent), 7);
    EXPECT_EQ(FileSeek(fd, 0, 3), -1);  // no such origin
    EXPECT_EQ(FileSeek(fd, -100, fsFromBeginning), -1);
    FileClose(fd);

    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    fd = FileOpen(name, fmOpenRead | fmShareDenyWrite);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileWrite(fd, "x", 1), -1);  // read-only
    FileClose(fd);

    fd = FileOpen(name, fmOpenReadWrite | fmShareExclusive);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileWrite(fd, "J", 1), 1);
    FileClose(fd);
    EXPECT_EQ(Content(name), "Jello world");

    errno = 0;
    EXPECT_EQ(FileOpen(name, 3), -1);  // no such access mode
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(FileOpen(Path("missing"), fmOpenRead), -1);
    EXPECT_EQ(errno, ENOENT);

    fd = FileCreate(name);  // an existing file is truncated
    EXPECT_EQ(FileGetSize(fd), 0);
    FileClose(fd);
    FileClose(-1);  // ignored
}

TEST_F(FilesTest, TruncateGrowsWithZerosAndShrinks)
{
    int fd = FileCreate(Path("t.dat"));
    FileWrite(fd, "abcdef", 6);
    EXPECT_TRUE(FileTruncate(fd, 3));
    EXPECT_EQ(FileGetSize(fd), 3);
    EXPECT_TRUE(FileTruncate(fd, 8));
    FileSeek(fd, 0, fsFromBeginning);
    char buf[8];
    ASSERT_EQ(FileRead(fd, buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), std::string("abc\0\0\0\0\0", 8));
    EXPECT_FALSE(FileTruncate(fd, -1));
    EXPECT_TRUE(FileFlush(fd));
    FileClose(fd);
}

TEST_F(FilesTest, SixtyFourBitPositions)
{
    int fd = FileCreate(Path("big.dat"));
    const int64_t far = (int64_t{6} << 30) + 17;
    EXPECT_EQ(FileSeek(fd, far, fsFromBeginning), far);
    EXPECT_EQ(FileWrite(fd, "z", 1), 1);
    EXPECT_EQ(FileGetSize(fd), far + 1);
    EXPECT_EQ(FileSeek(fd, -1, fsFromEnd), far);
    FileClose(fd);
}

// A pipe hands out what is there: a read of 100 bytes fed in pieces must still return 100.
TEST_F(FilesTest, ReadContinuesAfterPartialTransfers)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([w = fds[1]] {
        for (char c = 'a'; c < 'a' + 10; ++c) {
            std::string piece(10, c);
            ASSERT_EQ(write(w, piece.data(), piece.size()), 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(w);
    });
    char buf[100];
    int32_t n = FileRead(fds[0], buf, 100);
    writer.join();
    EXPECT_EQ(n, 100);
    EXPECT_EQ(buf[0], 'a');
    EXPECT_EQ(buf[99], 'j');
    EXPECT_EQ(FileRead(fds[0], buf, 100), 0);  // the writer closed: end of file
    close(fds[0]);
}

namespace {
std::atomic<int> signalsSeen{0};
void CountSignal(int) { ++signalsSeen; }
} // namespace

// A write interrupted by a signal after moving some bytes returns a short count; FileWrite must
// go on with the rest. The pipe is small and drained slowly so the writer is interrupted often.
TEST_F(FilesTest, WriteContinuesAfterPartialTransfers)
{
    struct sigaction sa {}, old {};
    sa.sa_handler = CountSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: interrupted writes come back short
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const int32_t total = 512 * 1024;
    std::vector<uint8_t> data(total);
    for (int32_t i = 0; i < total; ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 9));

    std::atomic<bool> done{false};
    int32_t written = 0;
    pthread_t writerThread{};
    std::atomic<bool> started{false};
    std::thread writer([&] {
        writerThread = pthread_self();
        started = true;
        written = FileWrite(fds[1], data.data(), total);
        done = true;
        close(fds[1]);
    });
    while (!started) std::this_thread::yield();
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t buf[1024];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
    });
    while (!done) {
        pthread_kill(writerThread, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    writer.join();
    reader.join();
    close(fds[0]);
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_GT(signalsSeen.load(), 0);
    EXPECT_EQ(written, total);
    EXPECT_TRUE(got == data);
}

// A file that cannot grow past a limit takes part of a write and then fails: the count says how
// much went out, and nothing is claimed that was not written.
TEST_F(FilesTest, WriteReportsWhatWentOutBeforeAFailure)
{
    int fd = FileCreate(Path("limited.dat"));
    std::vector<char> data(100 * 1024, 'q');
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 10000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int32_t n = FileWrite(fd, data.data(), static_cast<int32_t>(data.size()));
    int32_t more = FileWrite(fd, data.data(), 10);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(n, 10000);
    EXPECT_EQ(more, -1);
    EXPECT_EQ(FileGetSize(fd), 10000);
    FileClose(fd);
}

TEST_F(FilesTest, AtomicReplaceCommits)
{
    std::string name = Path("table.dat");
    WriteText(name, "old content");
    {
        TAtomicFileWriter w(name);
        EXPECT_EQ(w.TemporaryName().rfind(name, 0), 0u);
        EXPECT_EQ(FileWrite(w.Handle(), "new", 3), 3);
        EXPECT_EQ(Content(name), "old content");  // untouched until the commit
        w.Commit();
        EXPECT_THROW(w.Commit(), EOSError);
    }
    EXPECT_EQ(Content(name), "new");
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(EntriesInFolder(), 1u);
}

TEST_F(FilesTest, AtomicReplaceThatFailsKeepsTheOldFile)
{
    std::string name = Path("table.dat");
    WriteText(name, "old content");
    {
        TAtomicFileWriter w(name);
        FileWrite(w.Handle(), "half", 4);
    }  // never committed
    EXPECT_EQ(Content(name), "old content");
    EXPECT_EQ(EntriesInFolder(), 1u);

    EXPECT_THROW(ReplaceFileAtomically(name,
                                       [](int fd) {
                                           FileWrite(fd, "partial", 7);
                                           throw EStreamError("disk trouble");
                                       }),
                 EStreamError);
    EXPECT_EQ(Content(name), "old content");
    EXPECT_EQ(EntriesInFolder(), 1u);

    ReplaceFileAtomically(name, [](int fd) { FileWrite(fd, "done", 4); });
    EXPECT_EQ(Content(name), "done");

    // A target whose folder is missing cannot even start.
    EXPECT_THROW(TAtomicFileWriter(Path("no/such/file")), EOSError);
}

// A rename that may not be on the device is no success: when the folder cannot be flushed the
// commit fails, although the target is replaced, and so does every replacement through it. A file
// system that cannot flush a folder at all (network, FUSE and shared-folder mounts answer EINVAL
// or ENOTSUP) has nothing there to flush: its commits succeed. A read-only answer is no such one:
// a file system that turned read-only after a failure answers so.
TEST_F(FilesTest, ACommitWhoseFolderCannotBeFlushedFails)
{
    const struct {
        int error;
        bool fails;
    } cases[] = {{EIO, true}, {EROFS, true}, {EBADF, true}, {EINVAL, false}, {ENOTSUP, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        const std::string name = Path("table.dat");
        WriteText(name, "old content");
        {
            const tidewell::test::FolderSyncFails failing(c.error);
            errno = 0;
            EXPECT_EQ(FlushFolder(folder), !c.fails);
            if (c.fails) {
                EXPECT_EQ(errno, c.error);
            }
            TAtomicFileWriter w(name);
            EXPECT_EQ(FileWrite(w.Handle(), "new", 3), 3);
            try {
                w.Commit();
                EXPECT_FALSE(c.fails) << "the commit did not fail";
            } catch (const EOSError& e) {
                EXPECT_TRUE(c.fails) << e.what();
                EXPECT_EQ(std::string(e.what()), "Cannot flush folder " + folder + ": " + std::strerror(c.error));
                EXPECT_EQ(e.ErrorCode, c.error);
            }
            EXPECT_EQ(Content(name), "new");
            EXPECT_EQ(ReplaceFileContent(name, "newer"), !c.fails);
            EXPECT_EQ(Content(name), "newer");
            if (c.fails) {
                EXPECT_THROW(ReplaceFileAtomically(name, std::string_view("newer")), EOSError);
            }
        }
        EXPECT_EQ(EntriesInFolder(), 1u);
        EXPECT_TRUE(ReplaceFileContent(name, "newest"));
        EXPECT_EQ(Content(name), "newest");
    }
}

TEST_F(FilesTest, AWriterRemovesOnlyStaleTemporaryFilesOfItsOwnTarget)
{
    const std::string name = Path("items.dat");
    WriteText(name, "old content");
    const auto makeFile = [&](const std::string& file, int ageSeconds) {
        WriteText(Path(file), "left over");
        const timespec times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Path(file).c_str(), times, 0), 0);
    };
    makeFile("items.dat.tmpAb3xYz", 120);      // a killed writer's: goes
    makeFile("items.dat.tmp000000", 3600);     // goes
    makeFile("items.dat.tmpQ1w2E3", 10);       // a writer may still be at work on it
    makeFile("other.dat.tmpAb3xYz", 3600);     // another target's
    makeFile("items.dat.tmpAb3xYz7", 3600);    // not a name a writer makes
    makeFile("items.dat.tmp-b3xYz", 3600);
    makeFile("items.dat.bak", 3600);
    makeFile("linked.txt", 3600);
    ASSERT_EQ(symlink(Path("linked.txt").c_str(), Path("items.dat.tmpLnk123").c_str()), 0);
    const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("items.dat.tmpLnk123").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);

    ASSERT_TRUE(ReplaceFileContent(name, "new"));
    EXPECT_EQ(Content(name), "new");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"items.dat", "items.dat.bak", "items.dat.tmp-b3xYz",
                                              "items.dat.tmpAb3xYz7", "items.dat.tmpLnk123", "items.dat.tmpQ1w2E3",
                                              "linked.txt", "other.dat.tmpAb3xYz"}));
    EXPECT_EQ(Content(Path("linked.txt")), "left over");
}

TEST_F(FilesTest, ReplacingContentAnswersWhetherItWorked)
{
    std::string name = Path("actions.dat");
    WriteText(name, "old content");
    EXPECT_TRUE(ReplaceFileContent(name, std::string("new\0content", 11)));
    EXPECT_EQ(Content(name), std::string("new\0content", 11));
    EXPECT_FALSE(ReplaceFileContent(Path("no/such/file"), "x"));
    EXPECT_EQ(EntriesInFolder(), 1u);
}

TEST_F(FilesTest, ReplacingContentRaisesWithTheFileNameAndKeepsTheOldFile)
{
    std::string name = Path("page.html");
    WriteText(name, "old content");
    std::string message;
    try {
        vellum::test_support::FileSizeLimit limit(1000);
        ReplaceFileAtomically(name, std::string(64 * 1024, 'q'));
    } catch (const EOSError& e) {
        message = e.Message;
    }
    EXPECT_NE(message.find("Cannot write file " + name), std::string::npos) << message;
    EXPECT_EQ(Content(name), "old content");
    EXPECT_EQ(EntriesInFolder(), 1u);

    ReplaceFileAtomically(name, std::string_view("new"));
    EXPECT_EQ(Content(name), "new");
    EXPECT_THROW(ReplaceFileAtomically(Path("no/such/file"), std::string_view("x")), EOSError);
}

TEST_F(FilesTest, ExistsAndDelete)
{
    std::string name = Path("x");
    EXPECT_FALSE(FileExists(name));
    WriteText(name, "1");
    EXPECT_TRUE(FileExists(name));
    EXPECT_FALSE(FileExists(folder));  // a folder is not a file
    EXPECT_TRUE(DeleteFile(name));
    EXPECT_FALSE(DeleteFile(name));
}

// A name is free only when nothing stands at it: a file, a folder and a link that leads nowhere
// take it. Nothing can stand below a file.
TEST_F(FilesTest, ANameIsTakenByAnythingThatStandsThere)
{
    const std::string name = Path("t");
    EXPECT_FALSE(NameTaken(name));
    EXPECT_FALSE(NameTaken(Path("no/such/t")));
    WriteText(name, "1");
    EXPECT_TRUE(NameTaken(name));
    EXPECT_TRUE(NameTaken(folder));
    const std::string link = Path("link");
    ASSERT_EQ(::symlink(Path("nowhere").c_str(), link.c_str()), 0);
    EXPECT_TRUE(NameTaken(link));
    EXPECT_FALSE(NameTaken(name + "/below"));
    ::unlink(link.c_str());
}
