#include "reader/TableSaver.h"

#include "engine/datasets/VellumMain.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Stream.h"
#include "platform/Sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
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

    // Called once the copy holds the table: at its first write or checkpoint, before either
    // looks for a waiter.
    void OnHeld(std::function<void()> call) { held_ = std::move(call); }

    int32_t Read(void*, int32_t) override { return 0; }

    void Checkpoint() override
    {
        if (held_) std::exchange(held_, {})();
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
    std::function<void()> held_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    size_t position_ = 0;
    size_t size_ = 0;
};

std::string SaverSessionName()
{
    static std::atomic<uint64_t> counter{0};
    return "tablesaver" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

// The record's first line; each further line names a table's file and the new file that takes
// its place, both in the data folder.
constexpr std::string_view RecordHeader = "Tidewell tables 1";
// How often a save on the caller's thread copies again the tables that changed under it.
constexpr int MaxTries = 10;

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsTableFileName(std::string_view name)
{
    return std::any_of(TableSaver::SaveOrder.begin(), TableSaver::SaveOrder.end(),
                       [&](std::string_view table) { return name == std::string(table) + ".dat"; });
}

// A new file of the target as TAtomicFileWriter names it.
bool IsNewFileOf(std::string_view name, std::string_view target)
{
    const std::string prefix = std::string(target) + tw::TemporaryFileSuffix;
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The (table file, new file) pairs of a record, the new file empty for a table file that goes;
// nothing when it is not one.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadRecord(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != RecordHeader) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> entries;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        std::string target = line.substr(0, space);
        std::string fresh = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (!IsTableFileName(target) || (space != std::string::npos && !IsNewFileOf(fresh, target)))
            return std::nullopt;
        entries.emplace_back(std::move(target), std::move(fresh));
    }
    if (entries.empty() || !in.eof()) return std::nullopt;
    return entries;
}

// A new file takes the place of a file, of a link (the link itself, not what it points to) or of
// nothing, never of a folder or of anything else.
void RefuseNonFile(const std::string& file)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return;
    tw::RaiseLastOSError("Cannot replace file " + file, S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
}

std::string FolderName(const std::string& dataDir)
{
    if (dataDir.empty()) return ".";
    return dataDir.size() > 1 && dataDir.back() == '/' ? dataDir.substr(0, dataDir.size() - 1) : dataDir;
}

// Whatever stands at a table file's name may be taken away, but a folder: a link goes itself,
// never what it points to. Nothing when the name is free.
void RefuseFolderToDelete(const std::string& file)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        tw::RaiseLastOSError("Cannot delete file " + file, errno);
    }
    if (S_ISDIR(st.st_mode)) tw::RaiseLastOSError("Cannot delete file " + file, EISDIR);
}

void DeleteTableFile(const std::string& file)
{
    RefuseFolderToDelete(file);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) tw::RaiseLastOSError("Cannot delete file " + file, errno);
}

// What the renames and removals so far need on the device before the save goes on.
void FlushDataFolder(const std::string& dataDir)
{
    const std::string folder = FolderName(dataDir);
    if (!tw::FlushFolder(folder)) tw::RaiseLastOSError("Cannot flush folder " + folder, errno);
}

// A record names the seven tables' files and their new files: a few hundred bytes.
constexpr int64_t MaxRecordSize = 64 << 10;

// What stands at the record's name. It is opened without waiting (a FIFO would wait for a writer)
// and read only when it is a regular file no larger than any record (a device never ends).
struct RecordFile {
    enum class Kind { Read, Unreadable, TooLarge };
    Kind Is = Kind::Read;
    std::string Text;    // Read
    std::string Reason;  // Unreadable: why
    int64_t Size = 0;    // TooLarge
};

RecordFile ReadRecordFile(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {RecordFile::Kind::Unreadable, {}, tw::SystemErrorText(errno)};
    RecordFile read;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        read = {RecordFile::Kind::Unreadable, {}, tw::SystemErrorText(errno)};
    } else if (S_ISDIR(st.st_mode)) {
        read = {RecordFile::Kind::Unreadable, {}, tw::SystemErrorText(EISDIR)};
    } else if (!S_ISREG(st.st_mode)) {
        read = {RecordFile::Kind::Unreadable, {}, "not a regular file"};
    } else if (st.st_size > MaxRecordSize) {
        read = {RecordFile::Kind::TooLarge, {}, {}, static_cast<int64_t>(st.st_size)};
    } else {
        // One byte more than a record holds tells a file that grew since.
        read.Text.resize(static_cast<size_t>(MaxRecordSize) + 1);
        const int32_t got = tw::FileRead(fd, read.Text.data(), static_cast<int32_t>(read.Text.size()));
        if (got < 0) {
            read = {RecordFile::Kind::Unreadable, {}, tw::SystemErrorText(errno)};
        } else if (got > MaxRecordSize) {
            read = {RecordFile::Kind::TooLarge, {}, {}, static_cast<int64_t>(got)};
        } else {
            read.Text.resize(static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return read;
}

// Whether each table with an expected edit count still stands at it.
bool TablesStandAt(const std::array<std::optional<uint64_t>, TableSaver::SaveOrder.size()>& expected)
{
    try {
        vellum::TVellumSession session;
        session.SetSessionName(SaverSessionName());
        for (size_t i = 0; i < expected.size(); ++i) {
            if (!expected[i]) continue;
            vellum::TVellumTable table;
            table.SetSessionName(session.SessionName());
            table.SetTableName(std::string(TableSaver::SaveOrder[i]));
            if (table.EditCount() != *expected[i]) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

struct TableSaver::KeptCopy {
    explicit KeptCopy(const std::atomic<bool>* waiting) : Stream(waiting) {}
    BlockStream Stream;
    uint64_t Edits = 0;
};

// The answer of a check handed to the program's event loop; the saver may stop waiting for it.
struct TableSaver::MomentAnswer {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::optional<bool> Same;
    bool Abandoned = false;

    bool IsAbandoned()
    {
        std::lock_guard lock(Mutex);
        return Abandoned;
    }
    bool Answered()
    {
        std::lock_guard lock(Mutex);
        return Same.has_value();
    }
    void Answer(bool same)
    {
        {
            std::lock_guard lock(Mutex);
            Same = same;
        }
        Changed.notify_all();
    }
    void Abandon()
    {
        {
            std::lock_guard lock(Mutex);
            Abandoned = true;
        }
        Changed.notify_all();
    }
};

TableSaver::TableSaver(std::string dataDir, std::function<void()> finished, TableGate* gate, MomentRunner atMoment)
    : dataDir_(std::move(dataDir)), finished_(std::move(finished)), gate_(gate), atMoment_(std::move(atMoment)),
      thread_([this] { Run(); })
{
}

TableSaver::~TableSaver()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        AbandonSave();
    }
    wake_.notify_all();
    thread_.join();
}

void TableSaver::AbandonSave()
{
    abandon_ = true;
    waiting_.store(true, std::memory_order_release);
    if (pending_) pending_->Abandon();
}

void TableSaver::Interrupt()
{
    std::lock_guard lock(mutex_);
    AbandonSave();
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

void TableSaver::SetGiveWayLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(mutex_);
    giveWayLimit_ = limit;
}

void TableSaver::SetStepHook(std::function<void(std::string_view step)> hook)
{
    std::lock_guard lock(mutex_);
    stepHook_ = std::move(hook);
}

bool TableSaver::Start(bool giveWay)
{
    {
        std::lock_guard lock(mutex_);
        if (running_ || asked_ || stopping_) return false;
        // A save that keeps giving way to a busy window would never end.
        if (giveWay && givingWaySince_ && std::chrono::steady_clock::now() - *givingWaySince_ >= giveWayLimit_)
            giveWay = false;
        asked_ = true;
        askedGiveWay_ = giveWay;
        checked_ = false;
    }
    wake_.notify_all();
    return true;
}

bool TableSaver::Running() const
{
    std::lock_guard lock(mutex_);
    return running_ || asked_;
}

bool TableSaver::CopyWaitedFor() const { return waiting_.load(std::memory_order_acquire); }

bool TableSaver::GaveWay() const
{
    std::lock_guard lock(mutex_);
    return gaveWay_;
}

bool TableSaver::WaitsForMoment() const
{
    std::lock_guard lock(mutex_);
    return pending_ != nullptr;
}

bool TableSaver::NeedsStillTables() const
{
    std::lock_guard lock(mutex_);
    if ((!running_ && !asked_) || checked_) return false;
    // The window has answered; the saver has yet to take the answer in.
    return !(pending_ && pending_->Answered());
}

void TableSaver::HoldSaves()
{
    std::unique_lock lock(mutex_);
    // A save under way, or asked for, ends at its next step without writing.
    AbandonSave();
    idle_.wait(lock, [this] { return !running_ && !asked_; });
    abandon_ = false;
    waiting_.store(false, std::memory_order_release);
    running_ = true;
}

void TableSaver::EndHold()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    idle_.notify_all();
}

void TableSaver::SaveNow(const std::function<void(std::string_view)>& status)
{
    HoldSaves();
    SaveEnd end = SaveEnd::Changed;
    for (int tries = 0; tries < MaxTries && end == SaveEnd::Changed; ++tries) end = Save(status, false, true);
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        gaveWay_ = end == SaveEnd::Changed;
        if (!gaveWay_) givingWaySince_.reset();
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
    for (;;) {
        bool giveWay = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return asked_ || stopping_; });
            if (stopping_) return;
            asked_ = false;
            running_ = true;
            giveWay = askedGiveWay_;
        }
        const SaveEnd end = Save({}, giveWay, false);
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            gaveWay_ = end == SaveEnd::GaveWay || end == SaveEnd::Changed;
            if (!gaveWay_)
                givingWaySince_.reset();
            else if (!givingWaySince_)
                givingWaySince_ = std::chrono::steady_clock::now();
        }
        idle_.notify_all();
        if (finished_) finished_();
    }
}

void TableSaver::Fail(std::string table, std::string file, std::string message)
{
    for (auto& copy : copies_) copy.reset();
    std::lock_guard lock(mutex_);
    failures_.push_back({std::move(table), std::move(file), std::move(message)});
}

void TableSaver::Step(std::string_view step)
{
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = stepHook_;
    }
    if (hook) hook(step);
}

TableSaver::SaveEnd TableSaver::Save(const std::function<void(std::string_view)>& status, bool giveWay,
                                     bool atCallersMoment)
{
    if (abandon_.load(std::memory_order_acquire)) return SaveEnd::GaveWay;
    // A save whose renames were cut short is finished first: until it is, nothing new is recorded.
    const InterruptedSave interrupted = FinishInterruptedSave(dataDir_);
    if (interrupted.Ended == InterruptedSave::End::Failed) {
        Fail("", dataDir_ + std::string(CommitFileName), interrupted.Message);
        return SaveEnd::Failed;
    }
    vellum::TVellumSession session;
    session.SetSessionName(SaverSessionName());
    TableGate::Closing closed(gate_);
    Expected expected{};
    for (size_t i = 0; i < SaveOrder.size(); ++i) {
        if (abandon_.load(std::memory_order_acquire)) return SaveEnd::GaveWay;
        Table state;
        {
            std::lock_guard lock(mutex_);
            state = tables_[i];
        }
        if (!state.Tracked) {
            copies_[i].reset();
            continue;
        }
        const std::string name(SaveOrder[i]);
        const std::string file = dataDir_ + name + ".dat";
        try {
            vellum::TVellumTable table;
            table.SetSessionName(session.SessionName());
            table.SetTableName(name);
            const uint64_t edits = table.EditCount();
            if (state.Saved == edits && tw::FileExists(file)) {
                copies_[i].reset();
                expected[i] = edits;
                continue;
            }
            // A copy an earlier try made still holds the table.
            if (copies_[i] && copies_[i]->Edits == edits) {
                expected[i] = edits;
                continue;
            }
            copies_[i].reset();
            if (status) status(name);
            auto copy = std::make_unique<KeptCopy>(giveWay ? &waiting_ : nullptr);
            copy->Stream.OnHeld([this, &name] { Step("copying " + name); });
            try {
                Step("copy " + name);
                // A waiter is noted also when the copy does not give way to it.
                copy->Edits = table.SaveCopyToStream(copy->Stream, &waiting_);
                copy->Stream.OnHeld({});
            } catch (const CopyGaveWay&) {
                // Whoever waits goes first; the copies made so far wait for the next try. Only
                // the give-way itself: a copy that failed otherwise gives way in the engine's
                // clean-up too, and is a failure all the same.
                return SaveEnd::GaveWay;
            }
            expected[i] = copy->Edits;
            copies_[i] = std::move(copy);
        } catch (const std::exception& e) {
            Fail(name, file, e.what());
            return SaveEnd::Failed;
        }
    }
    const SaveEnd moment = CheckAtMoment(expected, atCallersMoment);
    if (moment != SaveEnd::Done) return moment;
    closed.Release();
    return WriteCopies();
}

TableSaver::SaveEnd TableSaver::CheckAtMoment(const Expected& expected, bool atCallersMoment)
{
    if (atCallersMoment || !atMoment_) return TablesStandAt(expected) ? SaveEnd::Done : SaveEnd::Changed;
    auto answer = std::make_shared<MomentAnswer>();
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || abandon_.load(std::memory_order_acquire)) return SaveEnd::GaveWay;
        pending_ = answer;
    }
    // A moment within a change of the window's that spans events is none between two changes.
    atMoment_([answer, expected, gate = gate_] {
        if (!answer->IsAbandoned()) answer->Answer((!gate || gate->BetweenChanges()) && TablesStandAt(expected));
    });
    std::optional<bool> same;
    {
        std::unique_lock lock(answer->Mutex);
        answer->Changed.wait(lock, [&] { return answer->Same.has_value() || answer->Abandoned; });
        if (!answer->Abandoned) same = answer->Same;
    }
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
        checked_ = same.value_or(false);
    }
    if (!same) return SaveEnd::GaveWay;
    return *same ? SaveEnd::Done : SaveEnd::Changed;
}

TableSaver::SaveEnd TableSaver::WriteCopies()
{
    struct NewFile {
        size_t Index;
        std::string File;
        std::unique_ptr<tw::TAtomicFileWriter> Writer;
    };
    std::vector<NewFile> files;
    for (size_t i = 0; i < SaveOrder.size(); ++i) {
        if (!copies_[i]) continue;
        const std::string name(SaveOrder[i]);
        const std::string file = dataDir_ + name + ".dat";
        try {
            RefuseNonFile(file);
            auto writer = std::make_unique<tw::TAtomicFileWriter>(file);
            copies_[i]->Stream.WriteTo(writer->Handle(), file);
            writer->Prepare();
            files.push_back({i, file, std::move(writer)});
            Step("write " + name);
        } catch (const std::exception& e) {
            // The writers remove their new files as they go.
            Fail(name, file, e.what());
            return SaveEnd::Failed;
        }
    }
    if (files.empty()) return SaveEnd::Done;

    const std::string record = dataDir_ + std::string(CommitFileName);
    std::string text(RecordHeader);
    text += '\n';
    for (NewFile& f : files) {
        text += FileNameOf(f.File) + ' ' + FileNameOf(f.Writer->TemporaryName()) + '\n';
        f.Writer->Keep();
    }
    try {
        tw::ReplaceFileAtomically(record, text);
    } catch (const std::exception& e) {
        // A record that may not be on the device is none: the record goes first, then the files
        // it named, and the previous files stay.
        tw::DeleteFile(record);
        for (NewFile& f : files) tw::DeleteFile(f.Writer->TemporaryName());
        Fail("", record, e.what());
        return SaveEnd::Failed;
    }

    // The save stands from here: what a failure leaves undone, the next save or start finishes.
    std::string table;
    std::string file = record;
    try {
        Step("record");
        for (NewFile& f : files) {
            table = SaveOrder[f.Index];
            file = f.File;
            f.Writer->Commit();
            Step("rename " + table);
        }
        table.clear();
        file = record;
        tw::DeleteFile(record);
        FlushDataFolder(dataDir_);
        Step("done");
    } catch (const std::exception& e) {
        Fail(table, file, e.what());
        return SaveEnd::Failed;
    }
    {
        std::lock_guard lock(mutex_);
        for (const NewFile& f : files) tables_[f.Index].Saved = copies_[f.Index]->Edits;
    }
    for (const NewFile& f : files) {
        // The previous copy an older save kept beside the file.
        tw::DeleteFile(dataDir_ + std::string(SaveOrder[f.Index]) + ".old");
        copies_[f.Index].reset();
    }
    return SaveEnd::Done;
}

void TableSaver::DeleteFiles(std::span<const std::string_view> tables, const std::function<void()>& change)
{
    HoldSaves();
    struct Held {
        TableSaver& saver;
        ~Held() { saver.EndHold(); }
    } held{*this};

    // A save whose renames were cut short is finished first: its record is no one else's.
    const InterruptedSave interrupted = FinishInterruptedSave(dataDir_);
    if (interrupted.Ended == InterruptedSave::End::Failed) throw tw::Exception(interrupted.Message);
    std::vector<size_t> named;
    std::vector<size_t> going;
    std::string text(RecordHeader);
    text += '\n';
    for (std::string_view table : tables) {
        const size_t i = IndexOf(table);
        if (i == SaveOrder.size()) continue;
        named.push_back(i);
        const std::string file = dataDir_ + std::string(table) + ".dat";
        RefuseFolderToDelete(file);
        if (!tw::NameTaken(file)) continue;
        going.push_back(i);
        text += std::string(table) + ".dat\n";
    }
    const std::string record = dataDir_ + std::string(CommitFileName);
    try {
        if (!going.empty()) tw::ReplaceFileAtomically(record, text);
        change();
    } catch (...) {
        // Nothing is deleted: the record goes, and with it the step.
        if (!going.empty()) {
            tw::DeleteFile(record);
            tw::FlushFolder(FolderName(dataDir_));
        }
        throw;
    }

    // The step stands from here: what a failure leaves undone, the next save or start finishes.
    {
        std::lock_guard lock(mutex_);
        for (size_t i : named) tables_[i].Saved.reset();
    }
    for (size_t i : named) copies_[i].reset();
    std::string table;
    std::string file = record;
    try {
        Step("record");
        for (size_t i : going) {
            table = SaveOrder[i];
            file = dataDir_ + table + ".dat";
            DeleteTableFile(file);
            Step("delete " + table);
        }
        table.clear();
        file = record;
        if (!going.empty()) {
            FlushDataFolder(dataDir_);
            tw::DeleteFile(record);
            FlushDataFolder(dataDir_);
        }
        Step("done");
    } catch (const std::exception& e) {
        Fail(table, file, e.what());
    }
}

InterruptedSave TableSaver::FinishInterruptedSave(const std::string& dataDir)
{
    const std::string record = dataDir + std::string(CommitFileName);
    struct stat st {};
    if (::lstat(record.c_str(), &st) != 0 && errno == ENOENT) return {};
    // One that cannot be read may name new files still to take their places: nothing is
    // renamed, and nothing should be read or written until it can be.
    const RecordFile file = ReadRecordFile(record);
    if (file.Is == RecordFile::Kind::Unreadable)
        return {InterruptedSave::End::Failed, "Cannot read file " + record + ": " + file.Reason};
    const auto entries = file.Is == RecordFile::Kind::Read ? ReadRecord(file.Text) : std::nullopt;
    if (!entries) {
        // Written whole or not at all: one that does not read was damaged afterwards, and the
        // previous files are the last whole save.
        tw::DeleteFile(record);
        std::string message = record + ": not a record of saved tables";
        if (file.Is == RecordFile::Kind::TooLarge) message += " (" + std::to_string(file.Size) + " bytes)";
        return {InterruptedSave::End::Discarded, std::move(message)};
    }
    for (const auto& [target, fresh] : *entries) {
        const std::string from = dataDir + fresh, to = dataDir + target;
        if (fresh.empty()) {
            try {
                DeleteTableFile(to);
            } catch (const std::exception& e) {
                return {InterruptedSave::End::Failed, e.what()};
            }
            continue;
        }
        if (::lstat(from.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // renamed already
            return {InterruptedSave::End::Failed, from + ": " + tw::SystemErrorText(errno)};
        }
        if (!S_ISREG(st.st_mode)) return {InterruptedSave::End::Failed, from + ": " + tw::SystemErrorText(EINVAL)};
        if (::rename(from.c_str(), to.c_str()) != 0)
            return {InterruptedSave::End::Failed, "Cannot replace file " + to + ": " + tw::SystemErrorText(errno)};
    }
    // The renames are on the device before their record goes.
    const std::string folder = FolderName(dataDir);
    if (!tw::FlushFolder(folder))
        return {InterruptedSave::End::Failed, "Cannot flush folder " + folder + ": " + tw::SystemErrorText(errno)};
    tw::DeleteFile(record);
    // A record that comes back is finished again, renaming nothing.
    tw::FlushFolder(folder);
    return {InterruptedSave::End::Finished, {}};
}

void TableSaver::RemoveLeftoverFiles(const std::string& dataDir)
{
    struct stat st {};
    if (::lstat((dataDir + std::string(CommitFileName)).c_str(), &st) == 0) return;
    tw::RemoveFilesWhere(FolderName(dataDir), [](const tw::FolderFile& file) {
        return IsNewFileOf(file.Name, CommitFileName) ||
               std::any_of(SaveOrder.begin(), SaveOrder.end(),
                           [&](std::string_view table) { return IsNewFileOf(file.Name, std::string(table) + ".dat"); });
    });
}

} // namespace tidewell
