#include "reader/TableSaver.h"

#include "engine/datasets/VellumMain.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/Sync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace tidewell {

namespace {

// A copy ended early because another thread waited for the table.
class CopyGaveWay final : public std::exception {
public:
    const char* what() const noexcept override { return "the copy gave way"; }
};

// A table's stream held in memory while it is copied, in blocks, so that a growing copy never
// moves what it holds already: the copy is what keeps the table's lock. With a waiter flag, a
// write (at least every GiveWayBytes) or a checkpoint raises CopyGaveWay once the flag is set.
class BlockStream final : public tw::TStream {
public:
    static constexpr size_t BlockSize = size_t{4} << 20;
    static constexpr size_t GiveWayBytes = size_t{256} << 10;

    explicit BlockStream(const std::atomic<bool>* waiting) : waiting_(waiting) {}

    int32_t Read(void*, int32_t) override { return 0; }

    void Checkpoint() override
    {
        if (waiting_ && waiting_->load(std::memory_order_acquire)) throw CopyGaveWay();
    }

    int32_t Write(const void* data, int32_t count) override
    {
        if (count <= 0) return 0;
        const auto* bytes = static_cast<const uint8_t*>(data);
        size_t done = 0;
        while (done < static_cast<size_t>(count)) {
            Checkpoint();
            const size_t block = position_ / BlockSize;
            const size_t offset = position_ % BlockSize;
            if (block == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(BlockSize));
            const size_t piece =
                std::min({BlockSize - offset, GiveWayBytes, static_cast<size_t>(count) - done});
            std::memcpy(blocks_[block].get() + offset, bytes + done, piece);
            done += piece;
            position_ += piece;
        }
        size_ = std::max(size_, position_);
        return count;
    }

    // Only within what was written: a table stream seeks back to its header and forth again.
    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override
    {
        const int64_t base = origin == tw::soBeginning ? 0
                             : origin == tw::soCurrent ? static_cast<int64_t>(position_)
                                                       : static_cast<int64_t>(size_);
        const int64_t target = base + offset;
        if (target < 0 || target > static_cast<int64_t>(size_)) return -1;
        position_ = static_cast<size_t>(target);
        return target;
    }

    int64_t GetSize() override { return static_cast<int64_t>(size_); }

    // Raises EOSError with the system's reason when the file takes less.
    void WriteTo(int handle, const std::string& fileName) const
    {
        for (size_t at = 0; at < size_; at += BlockSize) {
            const auto length = static_cast<int32_t>(std::min(BlockSize, size_ - at));
            errno = 0;
            if (tw::FileWrite(handle, blocks_[at / BlockSize].get(), length) != length)
                tw::RaiseLastOSError("Cannot write file " + fileName, errno != 0 ? errno : EIO);
        }
    }

private:
    const std::atomic<bool>* waiting_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    size_t position_ = 0;
    size_t size_ = 0;
};

std::string SaverSessionName()
{
    static std::atomic<uint64_t> counter{0};
    return "tablesaver" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

} // namespace

TableSaver::TableSaver(std::string dataDir, std::function<void()> finished)
    : dataDir_(std::move(dataDir)), finished_(std::move(finished)), thread_([this] { Run(); })
{
}

TableSaver::~TableSaver()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

size_t TableSaver::IndexOf(std::string_view table)
{
    return static_cast<size_t>(std::find(SaveOrder.begin(), SaveOrder.end(), table) - SaveOrder.begin());
}

void TableSaver::Track(std::string_view table, std::optional<uint64_t> edits)
{
    const size_t i = IndexOf(table);
    if (i == SaveOrder.size()) return;
    std::lock_guard lock(mutex_);
    tables_[i] = {true, edits};
}

bool TableSaver::Tracked(std::string_view table) const
{
    const size_t i = IndexOf(table);
    std::lock_guard lock(mutex_);
    return i < SaveOrder.size() && tables_[i].Tracked;
}

bool TableSaver::NeedsSave(const std::array<uint64_t, SaveOrder.size()>& edits) const
{
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < SaveOrder.size(); ++i)
        if (tables_[i].Tracked && tables_[i].Saved != edits[i]) return true;
    return false;
}

bool TableSaver::Start(bool giveWay)
{
    {
        std::lock_guard lock(mutex_);
        if (running_ || asked_ || stopping_) return false;
        asked_ = true;
        askedGiveWay_ = giveWay;
    }
    wake_.notify_all();
    return true;
}

bool TableSaver::Running() const
{
    std::lock_guard lock(mutex_);
    return running_ || asked_;
}

bool TableSaver::GaveWay() const
{
    std::lock_guard lock(mutex_);
    return gaveWay_;
}

void TableSaver::SaveNow(const std::function<void(std::string_view)>& status)
{
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !running_ && !asked_; });
        running_ = true;
    }
    Save(status, false);
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    idle_.notify_all();
}

std::vector<TableSaveFailure> TableSaver::TakeFailures()
{
    std::lock_guard lock(mutex_);
    return std::exchange(failures_, {});
}

void TableSaver::Run()
{
    // The copies and the writing yield to the window and the workers.
    tw::LowerCurrentThreadPriority();
    bool giveWay = false;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return asked_ || stopping_; });
            if (!asked_) return;
            asked_ = false;
            running_ = true;
            giveWay = askedGiveWay_;
        }
        const bool gaveWay = !Save({}, giveWay);
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            gaveWay_ = gaveWay;
        }
        idle_.notify_all();
        if (finished_) finished_();
    }
}

bool TableSaver::Save(const std::function<void(std::string_view)>& status, bool giveWay)
{
    vellum::TVellumSession session;
    session.SetSessionName(SaverSessionName());
    // Whether fdata.dat holds the items as they stand, so that feeds, with its counts of them,
    // may be written; a table the saver does not write is no hindrance.
    auto itemsFileCurrent = [&] {
        Table items;
        {
            std::lock_guard lock(mutex_);
            items = tables_[IndexOf("fdata")];
        }
        if (!items.Tracked) return true;
        vellum::TVellumTable table;
        table.SetSessionName(session.SessionName());
        table.SetTableName("fdata");
        return items.Saved == table.EditCount();
    };
    for (size_t i = 0; i < SaveOrder.size(); ++i) {
        const std::string name(SaveOrder[i]);
        Table state;
        {
            std::lock_guard lock(mutex_);
            state = tables_[i];
        }
        if (!state.Tracked) continue;
        const std::string file = dataDir_ + name + ".dat";
        try {
            vellum::TVellumTable table;
            table.SetSessionName(session.SessionName());
            table.SetTableName(name);
            if (state.Saved == table.EditCount() && tw::FileExists(file)) continue;
            if (name == "feeds" && !itemsFileCurrent()) continue;
            if (status) status(name);
            BlockStream copy(giveWay ? &waiting_ : nullptr);
            uint64_t edits = 0;
            try {
                edits = table.SaveCopyToStream(copy, giveWay ? &waiting_ : nullptr);
            } catch (const std::exception&) {
                // Whoever waits goes first, also when the engine wrapped the copy's end into an
                // error of its own; the rest waits for the next save.
                if (giveWay && waiting_.load(std::memory_order_acquire)) return false;
                throw;
            }
            // Items stored while feeds was copied may be counted in the copy: it waits for the
            // next save, which writes them first.
            if (name == "feeds" && !itemsFileCurrent()) continue;
            tw::TAtomicFileWriter writer(file);
            copy.WriteTo(writer.Handle(), file);
            writer.Commit();
            // The previous copy an older save kept beside the file.
            tw::DeleteFile(dataDir_ + name + ".old");
            std::lock_guard lock(mutex_);
            tables_[i].Saved = edits;
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            failures_.push_back({name, file, e.what()});
        }
    }
    return true;
}

} // namespace tidewell
