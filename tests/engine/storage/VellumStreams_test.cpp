/*
 * Exercises the memory, file and temporary streams, the copies between streams and the helpers
 * that move exact byte counts. The tests write a known pattern, then seek, resize, copy or reopen,
 * and compare content, size and position; the failing cases compare error codes and messages as
 * well. Two small stream classes read or write short on purpose to reach the copy errors.
 * Temporary files go to one private folder, so a test can tell whether a stream left any behind.
 */
#include "engine/storage/VellumStreams.h"

#include "engine/storage/VellumMemory.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <gtest/gtest.h>
#include "tests/support/EngineErrors.h"
#include "tests/support/PrivateTempFolder.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vellum;
namespace fs = std::filesystem;

namespace {

// Every temporary file of this test program goes to a folder of its own, so a test can see
// exactly which files the streams leave behind. Set before anything reads the folder.
const test_support::PrivateTempFolder privateTemp("vellum-streams");

// Gives whole paths, so that a result can be compared with FileName(). The order is unspecified,
// which does not matter for zero or one file.
std::vector<std::string> FilesInTempFolder()
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(privateTemp.path)) names.push_back(e.path().string());
    return names;
}

using vellum::test_support::RaisedBy;
using vellum::test_support::Raised;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> v(n);
    // Seven times 256 is a multiple of 256, so without the last term the bytes would repeat every
    // 256 and a copy misplaced by that much would pass unnoticed. With seed 1, byte 0 is 1, byte 1
    // is 8 and byte 256 is 1 + 1792 + 1 = 1794, which is kept as 2.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// Reads the whole content from the start and puts the position back, so a test can call it at any
// point. The single read has an int32 count, so the content must stay below 2 GB.
std::vector<uint8_t> ReadAll(tw::TStream& s)
{
    int64_t keep = s.Position();
    std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
    s.Seek(0, tw::soBeginning);
    if (!v.empty()) {
        EXPECT_EQ(s.Read(v.data(), static_cast<int32_t>(v.size())), static_cast<int32_t>(v.size()));
    }
    s.Seek(keep, tw::soBeginning);
    return v;
}

// A stream that takes at most `room` bytes in all and then writes short.
class ShortWriteStream : public TVellumMemoryStream {
public:
    explicit ShortWriteStream(int32_t room) : room_(room) {}
    int32_t Write(const void* buffer, int32_t count) override
    {
        // The room counts down over the stream's whole life, not per call. With room 150 and
        // blocks of 100, the first write takes 100 and leaves 50, the second takes 50 and a third
        // returns 0.
        int32_t n = std::min(count, room_);
        room_ -= n;
        return n > 0 ? TVellumMemoryStream::Write(buffer, n) : 0;
    }

private:
    int32_t room_;
};

// A stream that claims more bytes than it can deliver.
class ShortReadStream : public TVellumMemoryStream {
public:
    // Holding 100 bytes it reports 110, so a copy that goes by the size asks for more than a read
    // returns.
    int64_t GetSize() override { return TVellumMemoryStream::GetSize() + 10; }
};

} // namespace

// ---- memory stream ----

TEST(TVellumMemoryStream, ReadWriteSeek)
{
    TVellumMemoryStream s;
    auto data = Pattern(100);
    EXPECT_EQ(s.Write(data.data(), 100), 100);
    EXPECT_EQ(s.GetSize(), 100);
    EXPECT_EQ(s.Position(), 100);
    EXPECT_EQ(MemoryManager().GetMemSize(s.Memory()), 100);  // no spare capacity

    uint8_t buf[200];
    EXPECT_EQ(s.Read(buf, 10), 0);  // at the end
    EXPECT_EQ(s.Seek(-30, tw::soEnd), 70);
    EXPECT_EQ(s.Read(buf, 200), 30);
    EXPECT_EQ(std::memcmp(buf, data.data() + 70, 30), 0);
    EXPECT_EQ(s.Seek(-50, tw::soCurrent), 50);
    EXPECT_EQ(s.Read(buf, 0), 0);
    EXPECT_EQ(s.Read(buf, -1), 0);
    EXPECT_EQ(s.Position(), 50);
    // An overwrite inside the content does not grow it.
    EXPECT_EQ(s.Write(data.data(), 10), 10);
    EXPECT_EQ(s.GetSize(), 100);
}

TEST(TVellumMemoryStream, WriteBeyondTheEndExtendsAndTheGapReadsZero)
{
    TVellumMemoryStream s;
    auto data = Pattern(8);
    s.Write(data.data(), 8);
    EXPECT_EQ(s.Seek(5000, tw::soBeginning), 5000);  // accepted, not clamped
    uint8_t one = 0;
    EXPECT_EQ(s.Read(&one, 1), 0);
    EXPECT_EQ(s.GetSize(), 8);
    // Seeking and reading past the end leave the size at 8; the write is what grows the stream, to
    // 5000 + 4 bytes.
    EXPECT_EQ(s.Write(data.data(), 4), 4);
    EXPECT_EQ(s.GetSize(), 5004);
    auto all = ReadAll(s);
    EXPECT_TRUE(std::all_of(all.begin() + 8, all.begin() + 5000, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::memcmp(all.data() + 5000, data.data(), 4), 0);
}

TEST(TVellumMemoryStream, NegativePositionMovesNothing)
{
    TVellumMemoryStream s;
    auto data = Pattern(16);
    s.Write(data.data(), 16);
    // A negative position is stored as given, and reads and writes there return 0 without raising
    // or changing the content.
    EXPECT_EQ(s.Seek(-8, tw::soBeginning), -8);
    uint8_t buf[4] = {};
    EXPECT_EQ(s.Read(buf, 4), 0);
    EXPECT_EQ(s.Write(data.data(), 4), 0);
    EXPECT_EQ(s.Position(), -8);
    EXPECT_EQ(s.GetSize(), 16);
    EXPECT_EQ(ReadAll(s), data);
}

TEST(TVellumMemoryStream, SetSize)
{
    TVellumMemoryStream s;
    auto data = Pattern(64);
    s.Write(data.data(), 64);
    s.SetSize(16);  // below the position: the position follows
    EXPECT_EQ(s.Position(), 16);
    EXPECT_EQ(MemoryManager().GetMemSize(s.Memory()), 16);
    s.Seek(4, tw::soBeginning);
    s.SetSize(40);  // growth keeps the position and reads as zero
    EXPECT_EQ(s.Position(), 4);
    auto all = ReadAll(s);
    EXPECT_EQ(std::memcmp(all.data(), data.data(), 16), 0);
    EXPECT_TRUE(std::all_of(all.begin() + 16, all.end(), [](uint8_t b) { return b == 0; }));
    s.SetSize(0);
    EXPECT_EQ(s.Memory(), nullptr);
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.Position(), 0);
    // Sizes are limited to int32; one more than INT32_MAX and a negative size both raise.
    EXPECT_THROW(s.SetSize(int64_t{INT32_MAX} + 1), tw::EStreamError);
    EXPECT_THROW(s.SetSize(-1), tw::EStreamError);
}

TEST(TVellumMemoryStream, AdoptsAnEngineBlock)
{
    // The two inner scopes end both streams before the count is taken again.
    int64_t before = MemoryManager().AllocatedBytes();
    {
        void* block = MemoryManager().GetMem(12);
        std::memcpy(block, "hello world", 12);
        TVellumMemoryStream s(block, -1);  // negative: the block's recorded size
        EXPECT_EQ(s.GetSize(), 12);
        EXPECT_EQ(s.Position(), 0);
        char text[12];
        EXPECT_EQ(s.Read(text, 12), 12);
        EXPECT_STREQ(text, "hello world");
    }
    {
        void* block = MemoryManager().GetMem(12);
        // A size below the block's own is accepted: the stream has 5 bytes and the other 7 are no
        // part of it.
        TVellumMemoryStream s(block, 5);
        EXPECT_EQ(s.GetSize(), 5);
    }
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);  // both blocks freed with their streams
}

TEST(TVellumMemoryStream, PositionsOutsideInt32AreNotTaken)
{
    TVellumMemoryStream s;
    s.Seek(10, tw::soBeginning);
    EXPECT_EQ(s.Seek(int64_t{INT32_MAX} + 1, tw::soBeginning), 10);
    // 10 + INT64_MAX does not fit in an int64, so this must be refused without wrapping round; the
    // position stays 10.
    EXPECT_EQ(s.Seek(static_cast<int64_t>(INT64_MAX), tw::soCurrent), 10);
    EXPECT_EQ(s.Seek(5, static_cast<tw::TSeekOrigin>(7)), 0);  // unknown origin: position 0
}

// ---- copies and progress ----

TEST(TVellumStream, SaveToStreamCopiesBlockByBlockAndRestoresPositions)
{
    TVellumMemoryStream source;
    auto data = Pattern(2500);
    source.Write(data.data(), 2500);
    source.Seek(123, tw::soBeginning);
    // 2500 bytes go in blocks of 1000, 1000 and 500, reported as 40, 80 and 100 percent, between a
    // 0 at the start and a second 100 at the end.
    source.BlockSize = 1000;
    std::vector<double> progress;
    source.OnProgress = [&](TVellumStream* sender, bool&, double p) {
        EXPECT_EQ(sender, &source);
        progress.push_back(p);
    };
    TVellumMemoryStream destination;
    destination.Write("xyz", 3);
    // The copy starts at the destination's position, so x stays and the size is 1 + 2500. The
    // source's own position does not matter: it is copied from its beginning.
    destination.Seek(1, tw::soBeginning);

    source.SaveToStream(destination);

    EXPECT_EQ(source.Position(), 123);
    EXPECT_EQ(destination.Position(), 1);
    auto out = ReadAll(destination);
    ASSERT_EQ(out.size(), 2501u);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(std::memcmp(out.data() + 1, data.data(), 2500), 0);
    EXPECT_EQ(progress, (std::vector<double>{0, 40, 80, 100, 100}));
}

TEST(TVellumStream, SavingAnEmptyStreamReportsZeroThenHundred)
{
    TVellumMemoryStream source, destination;
    std::vector<double> progress;
    source.OnProgress = [&](TVellumStream*, bool&, double p) { progress.push_back(p); };
    source.SaveToStream(destination);
    EXPECT_EQ(destination.GetSize(), 0);
    EXPECT_EQ(progress, (std::vector<double>{0, 100}));
}

TEST(TVellumStream, CancelAtTheStartStopsBeforeTheFirstBlock)
{
    auto data = Pattern(300);
    TVellumMemoryStream source;
    source.Write(data.data(), 300);
    std::vector<double> progress;
    auto cancelAtZero = [&](TVellumStream*, bool& cancel, double p) {
        progress.push_back(p);
        if (p == 0) cancel = true;
    };

    source.OnProgress = cancelAtZero;
    TVellumMemoryStream destination;
    source.SaveToStream(destination);
    EXPECT_EQ(destination.GetSize(), 0);
    EXPECT_EQ(progress, std::vector<double>{0});

    progress.clear();
    TVellumMemoryStream target;
    target.Write("old content", 11);
    target.OnProgress = cancelAtZero;
    target.LoadFromStream(source);
    // The old content is already gone when the start is reported, so cancelling a load leaves the
    // target empty, not unchanged.
    EXPECT_EQ(target.GetSize(), 0);
    EXPECT_EQ(progress, std::vector<double>{0});
}

TEST(TVellumStream, CopyFromStreamReplacesTheContent)
{
    auto data = Pattern(1000);
    TVellumMemoryStream source;
    source.Write(data.data(), 1000);
    source.Seek(7, tw::soBeginning);
    TVellumMemoryStream target;
    target.Write(Pattern(5000).data(), 5000);
    target.Seek(3, tw::soBeginning);
    target.BlockSize = 64;
    // Takes 300 bytes from offset 200, in four blocks of 64 and one of 44, and nothing of the
    // former 5000 bytes remains. Both positions are restored afterwards.
    target.CopyFromStream(source, 300, 200);
    EXPECT_EQ(source.Position(), 7);
    EXPECT_EQ(target.Position(), 3);
    auto out = ReadAll(target);
    ASSERT_EQ(out.size(), 300u);
    EXPECT_EQ(std::memcmp(out.data(), data.data() + 200, 300), 0);

    target.LoadFromStream(&source);
    EXPECT_EQ(ReadAll(target), data);
}

TEST(TVellumStream, CopyErrors)
{
    auto data = Pattern(300);
    struct Case {
        const char* what;
        std::function<void()> run;
        int32_t code;
        std::string message;
    };
    // The cases share this source and run in order; it stands at 300 from here on, which the last
    // check relies on.
    TVellumMemoryStream source;
    source.Write(data.data(), 300);
    const Case cases[] = {
        {"save block size 0",
         [&] {
             TVellumMemoryStream s, d;
             // Saving and loading have codes of their own for the same text, so the code tells
             // which operation failed.
             s.BlockSize = 0;
             s.SaveToStream(d);
         },
         10418, "Stream block size = 0 is not allowed - Native error: 10418"},
        {"load block size 0",
         [&] {
             TVellumMemoryStream s;
             s.BlockSize = 0;
             s.LoadFromStream(source);
         },
         10419, "Stream block size = 0 is not allowed - Native error: 10419"},
        {"save short write",
         [&] {
             ShortWriteStream d(150);
             // Room 150: the first block goes in whole, the second from position 100 writes only
             // 50 of its 100 bytes.
             source.BlockSize = 100;
             source.SaveToStream(d);
         },
         10147,
         "Cannot write to stream. Position = 100, Stream size = 150, Block size = 100, Bytes Write = 50 - Native "
         "error: 10147"},
        {"save short read",
         [&] {
             ShortReadStream s;
             s.Write(data.data(), 100);
             TVellumMemoryStream d;
             s.SaveToStream(d);
         },
         10146,
         "Cannot read from stream. Position = 0, Stream size = 110, Block size = 110, Bytes Read = 100 - Native "
         "error: 10146"},
        {"load short read",
         [&] {
             TVellumMemoryStream t;
             // A count beyond the source is not cut down to its 300 bytes; the short read raises.
             t.CopyFromStream(source, 400, 0);
         },
         10148,
         "Cannot read from stream. Position = 0, Stream size = 300, Block size = 400, Bytes Read = 300 - Native "
         "error: 10148"},
        {"load short write",
         [&] {
             ShortWriteStream t(250);
             // 300 bytes make a block of 200 and one of 100; the room of 250 leaves 50 for the
             // second.
             t.BlockSize = 200;
             t.LoadFromStream(source);
         },
         10149,
         "Cannot write to stream. Position = 200, Stream size = 250, Block size = 100, Bytes Write = 50 - Native "
         "error: 10149"},
    };
    for (const auto& c : cases) {
        auto r = RaisedBy(c.run);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->code, c.code) << c.what;
        EXPECT_EQ(r->message, c.message) << c.what;
    }
    EXPECT_EQ(source.Position(), 300);  // a failed copy puts the streams back
}

// ---- helpers ----

TEST(StreamHelpers, ExactCountsOrTheCallersCode)
{
    TVellumMemoryStream s;
    uint8_t out[4] = {1, 2, 3, 4};
    SaveDataToStream(out, 4, s, 777);
    // Saving nothing is no error. This call passes the stream by pointer, the one above by
    // reference.
    SaveDataToStream(out, 0, &s, 777);
    SetStreamPosition(s, 778, 1);
    uint8_t in[3] = {};
    // From position 1 the bytes are 2, 3 and 4, which leaves the stream at its end, position 4.
    // The error texts below depend on that.
    LoadDataFromStream(in, 3, s, 779);
    EXPECT_EQ(in[0], 2);
    EXPECT_EQ(in[2], 4);

    struct Case {
        std::function<void()> run;
        int32_t code;
        std::string message;
    };
    ShortWriteStream tight(2);
    // A failed call leaves s at position 4, so the cases do not disturb each other. Error numbers
    // are padded to five characters in the text, so 12 is written with three leading spaces.
    const Case cases[] = {
        {[&] { LoadDataFromStream(in, 3, s, 10201); }, 10201,
         "Cannot read from stream. Position = 4, Stream size = 4, Block size = 3, Bytes Read = 0 - Native error: "
         "10201"},
        {[&] { SaveDataToStream(out, 4, tight, 10205); }, 10205,
         "Cannot write to stream. Position = 0, Stream size = 2, Block size = 4, Bytes Write = 2 - Native error: "
         "10205"},
        {[&] { SaveDataToStream(out, -1, s, 12); }, 12,
         "Cannot write to stream. Position = 4, Stream size = 4, Block size = -1, Bytes Write = 0 - Native error: "
         "   12"},
        {[&] { SetStreamPosition(s, 10202, int64_t{1} << 40); }, 10202,
         "Cannot set stream position to 1099511627776. Position = 4, Size = 4 - Native error: 10202"},
    };
    for (const auto& c : cases) {
        auto r = RaisedBy(c.run);
        ASSERT_TRUE(r) << c.code;
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->message, c.message);
    }
}

TEST(StreamHelpers, IntegersAreLittleEndianAndRaiseTheCallersCode)
{
    TVellumMemoryStream s;
    WriteUInt8(s, 0xA1, 1);
    WriteUInt16(s, 0xB2C3, 1);
    WriteInt32(s, -2, 1);
    WriteInt64(s, int64_t{0x0102030405060708}, 1);
    // 1 + 2 + 4 + 8 = 15 bytes, lowest byte first: 0xB2C3 is stored as C3 B2 and -2, which is
    // FFFFFFFE, as FE FF FF FF.
    const std::vector<uint8_t> expected = {0xA1, 0xC3, 0xB2, 0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(s.GetSize(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(std::memcmp(s.Memory(), expected.data(), expected.size()), 0);

    s.Seek(0, tw::soBeginning);
    EXPECT_EQ(ReadUInt8(s, 1), 0xA1);
    EXPECT_EQ(ReadUInt16(s, 1), 0xB2C3);
    EXPECT_EQ(ReadInt32(s, 1), -2);
    EXPECT_EQ(ReadInt64(s, 1), int64_t{0x0102030405060708});
    EXPECT_EQ(StreamBytesLeft(s), 0);
    s.Seek(20, tw::soBeginning);
    EXPECT_EQ(StreamBytesLeft(s), 0);  // beyond the end
    s.Seek(3, tw::soBeginning);
    EXPECT_EQ(StreamBytesLeft(s), 12);
    // From 11 only 4 of the 8 bytes are left.
    s.Seek(11, tw::soBeginning);
    auto r = RaisedBy([&] { ReadInt64(s, 10451); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 10451);
    EXPECT_EQ(r->message, "Cannot read from stream. Position = 11, Stream size = 15, Block size = 8, Bytes Read = 4 - "
                          "Native error: 10451");

    uint8_t buffer[8] = {};
    // A count of 3 takes the three low bytes, 88 77 66, and leaves byte 3 of the buffer as it was.
    StoreLittleEndian(buffer, 0x1122334455667788u, 3);
    EXPECT_EQ(buffer[0], 0x88);
    EXPECT_EQ(buffer[2], 0x66);
    EXPECT_EQ(buffer[3], 0);
    EXPECT_EQ(LoadLittleEndian(buffer, 3), 0x667788u);
}

// ---- file stream ----

class FileStreamTest : public testing::Test {
protected:
    std::string name = privateTemp.path + "/table.dat";
    // Done here and not in the tests, because an ASSERT that fails leaves the test at once while
    // TearDown still runs.
    void TearDown() override { tw::DeleteFile(name); }
};

TEST_F(FileStreamTest, CreateWriteReopenRead)
{
    auto data = Pattern(3000);
    {
        TVellumFileStream s(name, tw::fmCreate);
        SaveDataToStream(data.data(), 3000, s, 1);
        EXPECT_EQ(s.GetSize(), 3000);
    }
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        TVellumFileStream s(name, 0x20);  // read, deny write: how a table file is loaded
        EXPECT_EQ(ReadAll(s), data);
        uint8_t b = 0;
        EXPECT_EQ(s.Write(&b, 1), 0);  // opened for reading only: a failed write moves nothing
        // The code comes before the position: 1 is the error code and 2999 the last byte of 3000.
        SetStreamPosition(s, 1, 2999);
        EXPECT_EQ(s.Read(&b, 1), 1);
        EXPECT_EQ(s.Read(&b, 1), 0);
    }
    {
        TVellumFileStream s(name, tw::fmCreate);  // truncates
        EXPECT_EQ(s.GetSize(), 0);
    }
}

TEST_F(FileStreamTest, OpenAndCreateFailures)
{
    auto r = RaisedBy([&] { TVellumFileStream s(privateTemp.path + "/missing.dat", 0x20); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 10105);
    EXPECT_EQ(r->message,
              "Cannot open file. FileName = " + privateTemp.path +
                  "/missing.dat, Mode = 32: No such file or directory - Native error: 10105");

    r = RaisedBy([&] { TVellumFileStream s(privateTemp.path + "/no/such/folder.dat", tw::fmCreate); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 10104);
    EXPECT_EQ(r->message, "Cannot create file. FileName = " + privateTemp.path + "/no/such/folder.dat - Native error: 10104");

    auto neg = RaisedBy([&] {
        TVellumFileStream s(name, tw::fmCreate);
        SetStreamPosition(s, 10103, -1);
    });
    ASSERT_TRUE(neg);
    EXPECT_EQ(neg->message, "Cannot set stream position to -1. Position = 0, Size = 0 - Native error: 10103");
}

// A folder opens for reading but is no file: it is refused as a file that cannot be opened, with
// the system's reason. A read that fails is no end of the file: it raises, naming the file and the
// system's reason.
TEST_F(FileStreamTest, AFolderIsNoFileAndAFailedReadIsNoEnd)
{
    const std::string folder = privateTemp.path + "/folder.dat";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The folder is removed straight after the attempt, before an assertion can end the test and
    // leave it behind for those that expect an empty folder.
    auto r = RaisedBy([&] { TVellumFileStream s(folder, 0x20); });
    ::rmdir(folder.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 10105);
    EXPECT_EQ(r->message, "Cannot open file. FileName = " + folder + ", Mode = 32: Is a directory - Native error: 10105");

    {
        TVellumFileStream s(name, tw::fmCreate);
        SaveDataToStream(Pattern(10).data(), 10, s, 1);
    }
    // Opened for writing only, the file refuses every read.
    TVellumFileStream s(::open(name.c_str(), O_WRONLY | O_CLOEXEC), name, true);
    uint8_t b[4] = {};
    r = RaisedBy([&] { s.Read(b, 4); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 10469);
    // rfind at 0 tests the beginning only; the system's reason that follows may differ between
    // platforms.
    EXPECT_EQ(r->message.rfind("Cannot read file. FileName = " + name + ", Position = 0: ", 0), 0u) << r->message;
}

TEST_F(FileStreamTest, SetSizeKeepsOrMovesBackThePosition)
{
    TVellumFileStream s(name, tw::fmCreate);
    auto data = Pattern(100);
    s.Write(data.data(), 100);
    s.SetSize(40);  // truncating below the position moves it to the new end
    EXPECT_EQ(s.GetSize(), 40);
    EXPECT_EQ(s.Position(), 40);
    s.Seek(10, tw::soBeginning);
    s.SetSize(200);  // growing keeps it
    EXPECT_EQ(s.Position(), 10);
    auto all = ReadAll(s);
    ASSERT_EQ(all.size(), 200u);
    EXPECT_TRUE(std::all_of(all.begin() + 40, all.end(), [](uint8_t b) { return b == 0; }));
    // A file raises EOSError here, where a memory stream raises EStreamError.
    EXPECT_THROW(s.SetSize(-1), tw::EOSError);
}

TEST_F(FileStreamTest, PositionsBeyondFourGigabytes)
{
    TVellumFileStream s(name, tw::fmCreate);
    // This is 5368709123, beyond the 4294967296 values that 32 bits can hold. Cut to 32 bits it
    // would become 1073741827, and the size check would show it.
    const int64_t far = (int64_t{5} << 30) + 3;
    SetStreamPosition(s, 1, far);
    uint8_t b = 0x5A;
    SaveDataToStream(&b, 1, s, 2);
    EXPECT_EQ(s.GetSize(), far + 1);
    SetStreamPosition(s, 3, far);
    uint8_t back = 0;
    LoadDataFromStream(&back, 1, s, 4);
    EXPECT_EQ(back, 0x5A);
}

TEST_F(FileStreamTest, TemporaryFileIsMadeInTheTemporaryFolderAndDeleted)
{
    std::string fileName;
    {
        auto s = TVellumFileStream::CreateTemporary();
        fileName = s->FileName();
        EXPECT_EQ(fileName.rfind(TemporaryFolder() + "Vellum", 0), 0u) << fileName;
        struct stat st {};
        ASSERT_EQ(stat(fileName.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto data = Pattern(10);
        SaveDataToStream(data.data(), 10, *s, 1);
        EXPECT_EQ(ReadAll(*s), data);
    }
    EXPECT_FALSE(fs::exists(fileName));
}

// ---- temporary stream ----

TEST(TVellumTemporaryStream, StaysInMemoryUpToOneMegabyteThenMovesToAFile)
{
    // Guards the checks below: had the folder been read before privateTemp set it,
    // FilesInTempFolder would watch a folder the streams do not use, and finding it empty would
    // prove nothing.
    ASSERT_EQ(TemporaryFolder(), privateTemp.path + "/");
    auto data = Pattern(TemporaryStreamMemoryLimit);
    std::string fileName;
    {
        TVellumTemporaryStream s;
        EXPECT_EQ(s.MemoryLimit, 1048576);
        SaveDataToStream(data.data(), 1048576, s, 1);
        EXPECT_TRUE(s.InMemory());
        EXPECT_TRUE(FilesInTempFolder().empty());

        s.Seek(1000, tw::soBeginning);
        uint8_t b = 0xEE;
        SaveDataToStream(&b, 1, s, 2);  // an overwrite that would not grow it: size + count decides
        EXPECT_FALSE(s.InMemory());
        fileName = s.FileName();
        EXPECT_EQ(FilesInTempFolder(), std::vector<std::string>{fileName});
        EXPECT_EQ(s.Position(), 1001);  // the same position, in the file
        EXPECT_EQ(s.GetSize(), 1048576);
        data[1000] = 0xEE;
        EXPECT_EQ(ReadAll(s), data);

        s.SetSize(0);  // never returns to memory
        EXPECT_FALSE(s.InMemory());
        SaveDataToStream(&b, 1, s, 3);
        EXPECT_EQ(s.GetSize(), 1);
    }
    EXPECT_FALSE(fs::exists(fileName));
    EXPECT_TRUE(FilesInTempFolder().empty());
}

TEST(TVellumTemporaryStream, TheByteAfterTheLimitMovesIt)
{
    TVellumTemporaryStream s;
    auto data = Pattern(TemporaryStreamMemoryLimit + 1);
    SaveDataToStream(data.data(), TemporaryStreamMemoryLimit, s, 1);
    EXPECT_TRUE(s.InMemory());
    // The bytes already in memory must arrive in the file ahead of this one.
    SaveDataToStream(data.data() + TemporaryStreamMemoryLimit, 1, s, 1);
    EXPECT_FALSE(s.InMemory());
    EXPECT_EQ(s.Position(), TemporaryStreamMemoryLimit + 1);
    EXPECT_EQ(ReadAll(s), data);
}

TEST(TVellumTemporaryStream, InMemoryOperationsGoToTheMemoryStream)
{
    TVellumTemporaryStream s;
    SaveDataToStream("abcdef", 6, s, 1);
    // From position 6 the cut to 3 bytes pulls the position back to 3, as in a plain memory
    // stream.
    s.SetSize(3);
    EXPECT_EQ(s.Position(), 3);
    SetStreamPosition(s, 1, 1);
    char c[2] = {};
    LoadDataFromStream(c, 2, s, 1);
    EXPECT_EQ(std::string(c, 2), "bc");
    EXPECT_TRUE(s.InMemory());
    EXPECT_TRUE(s.FileName().empty());
}

// A move that fails half-way (the file cannot take the content) must leave no file behind and
// the stream whole in memory, so the caller can go on or give up cleanly.
TEST(TVellumTemporaryStream, FailedMoveCleansUp)
{
    auto data = Pattern(TemporaryStreamMemoryLimit);
    TVellumTemporaryStream s;
    SaveDataToStream(data.data(), TemporaryStreamMemoryLimit, s, 1);

    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that the stream can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, since a process without privileges can raise it again up to
    // the hard limit but could not restore a lowered hard limit. 64 KB is well short of the one
    // megabyte to be moved, so the copy fails part of the way.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    uint8_t b = 1;
    auto r = RaisedBy([&] { s.Write(&b, 1); });
    // Restored before the results are checked, so a failing assertion does not leave the later
    // tests with the small limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(r);
    // The code a load raises when its destination writes short, as in CopyErrors.
    EXPECT_EQ(r->code, 10149);
    EXPECT_TRUE(s.InMemory());
    EXPECT_TRUE(s.FileName().empty());
    EXPECT_TRUE(FilesInTempFolder().empty());
    EXPECT_EQ(s.Position(), TemporaryStreamMemoryLimit);
    EXPECT_EQ(ReadAll(s), data);

    // With room again the move succeeds.
    EXPECT_EQ(s.Write(&b, 1), 1);
    EXPECT_FALSE(s.InMemory());
    EXPECT_EQ(s.GetSize(), TemporaryStreamMemoryLimit + 1);
}

// The thread that holds a stream's lock may take it again; another thread waits until every
// level is released, while the lock of another stream stays free.
TEST(TVellumStream, LockIsRecursivePerStream)
{
    TVellumMemoryStream s, other;
    s.Lock();
    s.Lock();
    // This thread finishes while s is held twice. If the streams shared one lock, it would wait
    // and join would not return.
    std::thread([&] {
        other.Lock();
        other.Unlock();
    }).join();
    std::atomic<bool> started{false}, inside{false};
    std::thread waiter([&] {
        started = true;
        s.Lock();
        inside = true;
        s.Unlock();
    });
    while (!started) std::this_thread::yield();
    // The started flag only says that the waiter runs; the pause gives it time to reach Lock. A
    // slow thread can hide a lock that does not hold, but it cannot make this test fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(inside);
    s.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(inside);  // still held once
    s.Unlock();
    // The join makes sure the waiter has passed through before inside is read.
    waiter.join();
    EXPECT_TRUE(inside);
}
