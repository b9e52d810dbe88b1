// A FIFO made for a test, with a writer that comes whenever something waits to read it: a reader
// that opens it finds the writer gone at once and reads an empty file, where with no writer it
// would wait for ever. The test thus fails instead of hanging when the code under test opens it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace tidewell::test {

class FifoWithWriter {
public:
    // Makes the FIFO; Made() says whether that worked.
    explicit FifoWithWriter(std::string path)
        : path_(std::move(path)), made_(::mkfifo(path_.c_str(), 0600) == 0), thread_([this] { Write(); })
    {
    }
    ~FifoWithWriter()
    {
        stop_ = true;
        thread_.join();
    }
    FifoWithWriter(const FifoWithWriter&) = delete;
    FifoWithWriter& operator=(const FifoWithWriter&) = delete;

    bool Made() const { return made_; }

private:
    void Write()
    {
        // Without a reader, opening to write without waiting fails with ENXIO.
        while (made_ && !stop_.load()) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const std::string path_;
    const bool made_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: starts once the rest stands
};

} // namespace tidewell::test
