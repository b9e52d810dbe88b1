// The table's search routine and its batch operations: conditions from a search, the cursor's
// filters and range are merged per index, the cheapest index range is chosen and walked (or the
// whole table in the cursor's order), and the remaining conditions are tested per record.
#include "engine/storage/VellumBaseEngine.h"

#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace vellum {

namespace {

// A condition is either an index condition, with no expression, or an expression to be evaluated
// per record. Key lists have no expression either, so they count as index conditions here, and
// code that needs a single key must ask IsKeyCondition instead.
bool IsIndexCondition(const TVellumScanSearchCondition& c)
{
    return c.Expression == nullptr;
}

bool IsKeyList(const TVellumScanSearchCondition& c)
{
    return c.Kind == ScanKindKeyList;
}

// An index condition with one key, which bounds a range.
bool IsKeyCondition(const TVellumScanSearchCondition& c)
{
    return IsIndexCondition(c) && !IsKeyList(c);
}

// What is left of the expressions is tested through the expression code's hooks.
TVellumScanConditionHooks& Expressions()
{
    return RequiredScanConditionHooks();
}

// ---------------------------------------------------------------------------------------------
// Merging

enum class Outcome { Unsatisfiable, KeepP, TakeQ, TakeShorter, TakeLonger, MakeEqual, Nothing };

// What two bounds on one index come to: P is already merged, Q is new. c < 0: P's key sorts
// before Q's over the shorter key.
Outcome Combine(uint8_t p, uint8_t q, int c, int32_t pCount, int32_t qCount)
{
    // When both keys have the same number of columns, all four flags below are true and prefixRoom
    // is false. The cases rely on this: a test such as c == 0 && pShort covers equal lengths as
    // well as a shorter P.
    const int32_t nmin = std::min(pCount, qCount);
    const int32_t nmax = std::max(pCount, qCount);
    const bool pLong = pCount == nmax;
    const bool pShort = pCount == nmin;
    const bool qLong = qCount == nmax;
    const bool qShort = qCount == nmin;
    // An equality on fewer columns than an open bound with the same leading key leaves room
    // on the further columns: (x) = (5) and (x, y) < (5, 3) both hold for (5, 1).
    const bool prefixRoom = nmin < nmax;
    using O = Outcome;
    switch (p) {
    case ScanKindEqual:
        switch (q) {
        // Two equalities that agree on the shared columns leave the longer one, which implies the
        // shorter: (x) = (5) and (x, y) = (5, 3) come to (5, 3). If they differ on a shared
        // column, no record has both.
        case ScanKindEqual: return c == 0 ? O::TakeLonger : O::Unsatisfiable;
        case ScanKindLess:
            if (c < 0) return O::KeepP;
            if (c == 0 && pShort && prefixRoom) return O::Nothing;
            return O::Unsatisfiable;
        case ScanKindGreater:
            if (c > 0) return O::KeepP;
            if (c == 0 && pShort && prefixRoom) return O::Nothing;
            return O::Unsatisfiable;
        case ScanKindLessOrEqual:
            if (c > 0) return O::Unsatisfiable;
            // A longer equality already fulfils a shorter inclusive bound with the same leading
            // key: (x, y) = (5, 3) implies (x) <= (5). The other way round, (x) = (5) with (x, y)
            // <= (5, 3) still restricts y, so both stay.
            if (c < 0 || pLong) return O::KeepP;
            return O::Nothing;
        case ScanKindGreaterOrEqual:
            if (c < 0) return O::Unsatisfiable;
            if (c > 0 || pLong) return O::KeepP;
            return O::Nothing;
        }
        break;
    case ScanKindLess:
        switch (q) {
        case ScanKindEqual:
            if (c > 0) return O::TakeQ;
            if (c == 0 && qShort && prefixRoom) return O::Nothing;
            return O::Unsatisfiable;
        // Between strict bounds with the same leading key the shorter one is tighter: (x) < (5)
        // shuts out the record (5, 1), which (x, y) < (5, 3) would let in.
        case ScanKindLess: return c < 0 ? O::KeepP : (c == 0 ? O::TakeShorter : O::TakeQ);
        case ScanKindGreater: return c <= 0 ? O::Unsatisfiable : O::Nothing;
        case ScanKindLessOrEqual: return c <= 0 ? O::KeepP : O::TakeQ;
        // With P no longer than Q nothing can hold: (x) < (5) and (x, y) >= (5, 3) exclude each
        // other. With P longer there is room, since (5, 1) meets both (x, y) < (5, 3) and (x) >=
        // (5).
        case ScanKindGreaterOrEqual: return (c < 0 || (c == 0 && pShort)) ? O::Unsatisfiable : O::Nothing;
        }
        break;
    case ScanKindGreater:
        switch (q) {
        case ScanKindEqual:
            if (c < 0) return O::TakeQ;
            if (c == 0 && qShort && prefixRoom) return O::Nothing;
            return O::Unsatisfiable;
        case ScanKindLess: return c >= 0 ? O::Unsatisfiable : O::Nothing;
        case ScanKindGreater: return c > 0 ? O::KeepP : (c == 0 ? O::TakeShorter : O::TakeQ);
        case ScanKindLessOrEqual: return (c > 0 || (c == 0 && pShort)) ? O::Unsatisfiable : O::Nothing;
        case ScanKindGreaterOrEqual: return c >= 0 ? O::KeepP : O::TakeQ;
        }
        break;
    case ScanKindLessOrEqual:
        switch (q) {
        case ScanKindEqual:
            if (c < 0) return O::Unsatisfiable;
            if (c > 0 || qLong) return O::TakeQ;
            return O::Nothing;
        // Equal keys: the strict bound is the tighter one, whichever key is longer.
        case ScanKindLess: return c < 0 ? O::KeepP : O::TakeQ;
        case ScanKindGreater: return (c < 0 || (c == 0 && qShort)) ? O::Unsatisfiable : O::Nothing;
        // Inclusive bounds are the reverse of strict ones: with the same leading key the longer is
        // tighter, as (x, y) <= (5, 3) leaves out (5, 4), which (x) <= (5) lets in.
        case ScanKindLessOrEqual: return c < 0 ? O::KeepP : (c == 0 ? O::TakeLonger : O::TakeQ);
        case ScanKindGreaterOrEqual:
            if (c < 0) return O::Unsatisfiable;
            // Inclusive bounds from both sides on the same full key meet in one point: x <= 5 and
            // x >= 5 become x = 5. With different lengths a range remains, as with (x) <= (5) and
            // (x, y) >= (5, 3), so both are kept.
            if (c == 0 && nmin == nmax) return O::MakeEqual;
            return O::Nothing;
        }
        break;
    case ScanKindGreaterOrEqual:
        switch (q) {
        case ScanKindEqual:
            if (c > 0) return O::Unsatisfiable;
            if (c < 0 || qLong) return O::TakeQ;
            return O::Nothing;
        case ScanKindLess: return (c > 0 || (c == 0 && qShort)) ? O::Unsatisfiable : O::Nothing;
        case ScanKindGreater: return c <= 0 ? O::TakeQ : O::KeepP;
        case ScanKindLessOrEqual:
            if (c > 0) return O::Unsatisfiable;
            if (c == 0 && nmin == nmax) return O::MakeEqual;
            return O::Nothing;
        case ScanKindGreaterOrEqual: return c > 0 ? O::KeepP : (c == 0 ? O::TakeLonger : O::TakeQ);
        }
        break;
    }
    // Reached when a kind is none of the five comparisons, a key list for example. Such conditions
    // are not combined and stay side by side.
    return O::Nothing;
}

enum class CombineResult { Unsatisfiable, Replaced, Nothing };

// Compares the two keys over their shared leading columns and carries out the outcome on P in
// place. Q stays unchanged, because the caller may still have to hold it against further merged
// conditions.
CombineResult CombineConditions(TVellumIndex& index, TVellumScanSearchCondition& p, const TVellumScanSearchCondition& q)
{
    if (!p.KeyBuffer || !q.KeyBuffer) return CombineResult::Nothing;
    const int32_t nmin = std::min(p.KeyFieldCount, q.KeyFieldCount);
    const int32_t nmax = std::max(p.KeyFieldCount, q.KeyFieldCount);
    const int c = index.CompareRecordKeys(p.KeyBuffer, q.KeyBuffer, nmin);
    // The count asked for is the smaller or the larger of the two, so if P does not have it, Q
    // does and P takes Q over. With equal counts P stays as it is.
    auto takeWithCount = [&](int32_t count) {
        if (p.KeyFieldCount != count) p.Assign(q);
        p.KeyFieldCount = count;
    };
    switch (Combine(p.Kind, q.Kind, c, p.KeyFieldCount, q.KeyFieldCount)) {
    case Outcome::Unsatisfiable: return CombineResult::Unsatisfiable;
    case Outcome::KeepP: return CombineResult::Replaced;
    case Outcome::TakeQ: p.Assign(q); return CombineResult::Replaced;
    case Outcome::TakeShorter: takeWithCount(nmin); return CombineResult::Replaced;
    case Outcome::TakeLonger: takeWithCount(nmax); return CombineResult::Replaced;
    case Outcome::MakeEqual:
        // This outcome arises only with equal key lengths, so P keeps its key and just its kind
        // changes to an equality.
        takeWithCount(nmax);
        p.Kind = ScanKindEqual;
        return CombineResult::Replaced;
    case Outcome::Nothing: break;
    }
    return CombineResult::Nothing;
}

// Tells whether two conditions say the same, for dropping repeats after the merge. A kind of 0
// matches nothing, not even another 0. Keys are compared by value through the index, so separate
// buffers with equal contents count as the same.
bool SameCondition(TVellumBaseIndexManager& indexes, const TVellumScanSearchCondition& a,
                   const TVellumScanSearchCondition& b)
{
    if (a.IndexID != b.IndexID || a.Kind == 0 || a.Kind != b.Kind || a.KeyFieldCount != b.KeyFieldCount)
        return false;
    if (IsKeyList(a)) return a.KeyList == b.KeyList;
    // The same buffer needs no comparison. This also settles the case of two null buffers, so the
    // next line has to deal with just one of them missing.
    if (a.KeyBuffer == b.KeyBuffer) return true;
    if (!a.KeyBuffer || !b.KeyBuffer) return false;
    return indexes.GetIndex(a.IndexID)->CompareRecordKeys(a.KeyBuffer, b.KeyBuffer, a.KeyFieldCount) == 0;
}

// ---------------------------------------------------------------------------------------------
// A range state, key paths and blocks that go on every path out of a scan.

class Walk {
public:
    // Accepts a null index, unlike RangeState below: the walk is then null too, and a full scan
    // sees from get() that it must go on reading through the table.
    explicit Walk(TVellumIndex* index) : index_(index), walk_(index ? index->CreateWalk() : nullptr) {}
    ~Walk()
    {
        // An exception that leaves a destructor while another is under way ends the program, so a
        // failing release is swallowed here. The other holders do the same.
        try {
            if (index_) index_->FreeWalk(walk_);
        } catch (...) {
        }
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    void* get() const { return walk_; }

private:
    TVellumIndex* index_;
    void* walk_;
};

class RangeState {
public:
    explicit RangeState(TVellumIndex* index) : index_(index), state_(index->CreateRangeState()) {}
    ~RangeState()
    {
        try {
            index_->FreeRangeState(state_);
        } catch (...) {
        }
    }
    RangeState(const RangeState&) = delete;
    RangeState& operator=(const RangeState&) = delete;
    void* get() const { return state_; }

private:
    TVellumIndex* index_;
    void* state_;
};

// Owns the key paths made for one index and frees them when the scan ends, by return or by
// exception. Pointers from Create stay valid until then or until DropLast removes that path,
// because the vector holds pointers and its growth does not move the paths.
class KeyPaths {
public:
    explicit KeyPaths(TVellumIndex* index) : index_(index) {}
    ~KeyPaths()
    {
        for (TVellumKeyPath*& path : paths_) {
            // The try block is inside the loop, so that one path that fails to free does not keep
            // the others from being freed.
            try {
                index_->FreeKeyPath(path);
            } catch (...) {
            }
        }
    }
    KeyPaths(const KeyPaths&) = delete;
    KeyPaths& operator=(const KeyPaths&) = delete;
    TVellumKeyPath* Create()
    {
        // Room is made before the path is created. The push_back then cannot fail for lack of
        // memory, which would lose a path that nothing owns yet.
        paths_.reserve(paths_.size() + 1);
        paths_.push_back(index_->CreateKeyPath());
        return paths_.back();
    }
    // Frees the last path made (one that is not kept).
    void DropLast()
    {
        index_->FreeKeyPath(paths_.back());
        paths_.pop_back();
    }
    std::vector<TVellumKeyPath*>& Paths() { return paths_; }

private:
    TVellumIndex* index_;
    std::vector<TVellumKeyPath*> paths_;
};

// The code tells which step of a scan failed, as the text is the same for all of them.
[[noreturn]] void RaisePosition(int32_t code, int32_t indexID, const TVellumRecordID& id)
{
    throw EVellumException(code, "Cannot find record position in index %d, RecordID = %d %d",
                           {indexID, id.PageNo, id.PageItemNo});
}

// Sorts the IDs from position first on by their key paths, IDs and paths moving together.
void SortByKeyPaths(TVellumRecordIDArray& ids, int32_t first, std::vector<TVellumKeyPath*>& paths, TVellumIndex& index)
{
    const int32_t count = static_cast<int32_t>(paths.size());
    if (count < 2) return;
    auto swap = [&](int32_t a, int32_t b) {
        std::swap(ids[first + a], ids[first + b]);
        std::swap(paths[static_cast<size_t>(a)], paths[static_cast<size_t>(b)]);
    };
    auto path = [&](int32_t i) { return paths[static_cast<size_t>(i)]; };
    auto sort = [&](auto&& self, int32_t lo, int32_t hi) -> void {
        int32_t i = lo;
        int32_t j = hi;
        // The pivot is held as a pointer to the path, not as a position, so it stays the same path
        // when the exchanges move it elsewhere in the array.
        TVellumKeyPath* pivot = path((lo + hi) / 2);
        do {
            while (index.CompareKeyPaths(path(i), pivot) < 0 && i < hi) ++i;
            while (index.CompareKeyPaths(path(j), pivot) > 0 && j > 0) --j;
            if (j >= i) {
                swap(i, j);
                ++i;
                --j;
            }
        } while (j >= i);
        if (lo < j) {
            // If the left part still reached up to hi, the recursion would get the range it has
            // just handled and would not end. Comparisons that contradict one another can lead to
            // this, so it is raised as an error.
            if (j == hi)
                throw EVellumException(
                    11330, "Sorting error in TVellumRecordIDArray: Hi = %d, Lo = %d, iHi = %d, iLo = %d, ItemCount = %d",
                    {j, i, hi, lo, count});
            self(self, lo, j);
        }
        if (i < hi) self(self, i, hi);
    };
    sort(sort, 0, count - 1);
}

// ---------------------------------------------------------------------------------------------
// One search: the merged conditions and the chosen start and end.

class Scan {
public:
    Scan(TVellumTableData& table, TVellumCursor* cursor, TVellumScanSearchConditionArray& conditions,
         bool firstMatchOnly, TVellumRecordBitmap* bitmap, bool forward, bool fromStart)
        : table_(table), cursor_(cursor), conditions_(conditions), firstMatchOnly_(firstMatchOnly),
          bitmap_(bitmap), forward_(forward), fromStart_(fromStart), session_(cursor->SessionIDOrNone()),
          buffer_(table.SharedRecordBuffer())
    {
    }

    void Choose();
    bool Run(TVellumRecordID& found);

private:
    TVellumIndex* IndexOf(int32_t indexID, int32_t code)
    {
        // The code passed in goes into the exception, so that a missing index can be traced to the
        // step that asked for it.
        TVellumIndex* index = table_.IndexManager->GetIndex(indexID);
        if (!index) throw EVellumException(code, "Pointer is nil");
        return index;
    }
    // Turns the position -1 into null, which is how a range without a condition on that side is
    // handed to the index.
    TVellumScanSearchCondition* At(int32_t i) const { return i < 0 ? nullptr : conditions_[i]; }
    bool ChooseEquality();
    bool ChooseBySelectivity();
    bool ChooseAnyIndexCondition();
    bool ChooseKeyList();
    bool NeedsTesting() const;
    // NeedsTesting for a walk of the key list: what the list answers needs no test.
    bool NeedsTestingBesidesList(const TVellumScanSearchCondition& list, TVellumIndex& index) const;
    bool CheckRemainingConditions();
    bool ReadInto(const TVellumRecordID& id, int32_t indexID = -1);
    bool FullScan(TVellumRecordID& found);
    bool RowSetScan(TVellumRecordID& found);
    bool ViewInIndexOrder();
    bool IndexScanInOrder(TVellumRecordID& found);
    bool IndexScanUnordered(TVellumRecordID& found);
    bool IndexScanForeignOrder(TVellumRecordID& found);
    bool IndexScanKeyList();

    TVellumTableData& table_;
    TVellumCursor* cursor_;
    TVellumScanSearchConditionArray& conditions_;
    bool firstMatchOnly_;
    TVellumRecordBitmap* bitmap_;
    bool forward_;
    bool fromStart_;
    int32_t session_;
    // The table's shared record buffer. Records are read into it and the expressions are bound to
    // it, so a condition test refers to the record read last.
    void* buffer_;
    // Positions in conditions_ of the conditions at which the index walk begins and stops, -1 for
    // none. The walk itself enforces these two, so the tests per record leave them out.
    int32_t start_ = -1;
    int32_t end_ = -1;
};

// Looks for a choice that needs no estimate. The first equality on a unique or primary index, or
// on one whose first column is of an autoincrement type, is taken at once, on the expectation of
// few matches.
bool Scan::ChooseEquality()
{
    const TVellumFieldDefs& fields = table_.FieldManager->FieldDefs;
    for (int32_t i = 0; i < conditions_.Count(); ++i) {
        const TVellumScanSearchCondition* c = conditions_[i];
        if (!IsIndexCondition(*c) || c->Kind != ScanKindEqual || c->IndexID == -1) continue;
        const auto* def = static_cast<const TVellumIndexDef*>(table_.IndexManager->IndexDefs.FindByID(c->IndexID));
        if (!def) continue;
        bool autoinc = false;
        if (!def->Unique && !def->Primary && def->ColumnCount() > 0)
            if (const TVellumFieldDef* field = fields.FindByName(def->Column(0).FieldName))
                autoinc = IsAutoincType(field->FieldType);
        if (def->Unique || def->Primary || autoinc) {
            start_ = i;
            return true;
        }
    }
    // If there is just one key condition and it is on the cursor's own index, it is taken without
    // an estimate: its range comes in the order the cursor wants, so no later ordering is needed.
    int32_t indexConditions = 0;
    int32_t only = -1;
    for (int32_t i = 0; i < conditions_.Count(); ++i)
        if (IsKeyCondition(*conditions_[i])) {
            ++indexConditions;
            only = i;
        }
    if (indexConditions == 1 && conditions_[only]->IndexID != -1 && conditions_[only]->IndexID == cursor_->IndexObjectID) {
        start_ = only;
        return true;
    }
    return false;
}

// Asks each index for the estimated size of its range and keeps the smallest. With 1000 records
// and estimates of 400 and 30, the second is taken. An estimate must be below the total to count,
// and of equal ones the first stays.
bool Scan::ChooseBySelectivity()
{
    const int64_t total = table_.GetTotalRecordCount();
    int64_t best = total;
    int32_t start = -1;
    int32_t end = -1;
    for (int32_t i = 0; i < conditions_.Count(); ++i) {
        TVellumScanSearchCondition* c = conditions_[i];
        if (!IsKeyCondition(*c) || c->IndexID == -1) continue;
        // Two bounds on one index form a range together. Looking at the next condition is enough
        // to find the pair, because the merge puts conditions on the same index next to each
        // other.
        int32_t partner = -1;
        if (i + 1 < conditions_.Count() && IsKeyCondition(*conditions_[i + 1]) &&
            conditions_[i + 1]->IndexID == c->IndexID)
            partner = i + 1;
        TVellumIndex* index = IndexOf(c->IndexID, 20058);
        // Without a partner the same condition is passed for both ends, so the index estimates
        // from that one bound.
        const int64_t estimate =
            index->EstimateRangeCount(session_, c, partner >= 0 ? conditions_[partner] : c, total);
        if (estimate < best) {
            best = estimate;
            start = i;
            end = partner;
        }
        // The partner has been counted with this condition, so the loop skips it rather than
        // estimate it again on its own.
        if (partner >= 0) i = partner;
    }
    // The smallest range is taken whatever its size: a range refused here would leave the choice
    // to the first index condition, however many more entries its range holds.
    if (start < 0) return false;
    start_ = start;
    end_ = end;
    return true;
}

// The last resort, when no estimate came out below the table's total: the first key condition on a
// real index starts the walk. No end is set, so another bound on the same index is tested per
// record.
bool Scan::ChooseAnyIndexCondition()
{
    for (int32_t i = 0; i < conditions_.Count(); ++i)
        if (IsKeyCondition(*conditions_[i]) && conditions_[i]->IndexID != -1) {
            start_ = i;
            return true;
        }
    return false;
}

bool Scan::ChooseKeyList()
{
    // One search per key fills a view; a walk in the cursor's own order could not take it.
    if (!bitmap_ || cursor_->IsIndexed()) return false;
    for (int32_t i = 0; i < conditions_.Count(); ++i) {
        const TVellumScanSearchCondition* c = conditions_[i];
        if (!IsKeyList(*c) || c->IndexID == -1) continue;
        // The list with the most key columns wins, and the first of equals. Choose has set start_
        // to -1 and a failed ChooseEquality leaves it so, which is why a negative value can stand
        // here for nothing chosen yet.
        if (start_ < 0 || c->KeyFieldCount > conditions_[start_]->KeyFieldCount) start_ = i;
    }
    return start_ >= 0;
}

// Tries the choices in order of preference and then turns the chosen pair to suit the direction.
// With x <= 9 as start and x >= 3 as end, a forward scan swaps them to begin at 3, while a
// backward one leaves them and begins at 9.
void Scan::Choose()
{
    start_ = end_ = -1;
    if (!ChooseEquality() && !ChooseKeyList() && !ChooseBySelectivity()) ChooseAnyIndexCondition();
    // With a single condition there is nothing to order: it stays the start, whichever way the
    // scan goes.
    if (start_ < 0 || end_ < 0) return;
    TVellumIndex* index = IndexOf(conditions_[start_]->IndexID, 20059);
    const int startDirection = index->GetConditionDirection(*conditions_[start_]);
    const int endDirection = index->GetConditionDirection(*conditions_[end_]);
    // An equality (direction 0) is the lower bound next to an upper bound and the upper bound
    // next to a lower one.
    const bool startIsLower = startDirection < 0 || (startDirection == 0 && endDirection > 0);
    const int32_t lower = startIsLower ? start_ : end_;
    const int32_t upper = startIsLower ? end_ : start_;
    start_ = forward_ ? lower : upper;
    end_ = forward_ ? upper : lower;
}

// Tells whether the chosen range alone decides. If so, the index scans can take an entry's ID
// without reading its record. A key list that was not chosen also gives true here, although the
// test itself then passes over it.
bool Scan::NeedsTesting() const
{
    if (cursor_->FilterCallback) return true;
    for (int32_t i = 0; i < conditions_.Count(); ++i) {
        if (i == start_ || i == end_) continue;
        const TVellumScanSearchCondition* c = conditions_[i];
        if (IsIndexCondition(*c) || !Expressions().IsEmpty(c->Expression)) return true;
    }
    return false;
}

// Tests what the index walk has not already ensured. All conditions must hold, and the first that
// fails ends the test. The record has to be in buffer_ before the call. The filter callback comes
// last, so it sees just the records that pass everything else.
bool Scan::CheckRemainingConditions()
{
    for (int32_t i = 0; i < conditions_.Count(); ++i) {
        if (i == start_ || i == end_) continue;
        const TVellumScanSearchCondition* c = conditions_[i];
        if (c->Expression) {
            if (Expressions().IsEmpty(c->Expression)) continue;
            if (!Expressions().IsTrue(c->Expression)) return false;
        } else if (IsKeyList(*c)) {
            // The list's own comparison stays in its expression, which is tested.
            continue;
        } else if (!KeyConditionHolds(*IndexOf(c->IndexID, 20059), buffer_, *c)) {
            return false;
        }
    }
    if (cursor_->FilterCallback && !cursor_->FilterCallback(buffer_)) return false;
    return true;
}

// Reads a record by its ID into the shared buffer. A read that succeeds but comes back with
// another ID counts as a failure, so a caller does not test one record and report another.
bool Scan::ReadInto(const TVellumRecordID& id, int32_t indexID)
{
    TVellumRecordRequest request;
    request.Mode = grmCurrent;
    request.IndexID = indexID;
    request.RecordID = id;
    request.RecordBuffer = buffer_;
    table_.ReadTableRecord(session_, request);
    return request.Result == grOK && request.RecordID == id;
}

bool Scan::Run(TVellumRecordID& found)
{
    // A search in a row set goes through its finished view. Building the view passes a bitmap and
    // so goes on to the scans below.
    if (!bitmap_ && cursor_->IsRowSet()) return RowSetScan(found);
    if (start_ < 0) return FullScan(found);
    if (start_ >= conditions_.Count())
        throw EVellumException(10382, "Invalid condition number = %d, count = %d", {start_, conditions_.Count()});
    // This must come before the scans that follow: a list has many keys and no single start of a
    // range. ChooseKeyList picks one only when a bitmap is given and the cursor has no index.
    if (IsKeyList(*conditions_[start_])) return IndexScanKeyList();
    if (!cursor_->IsIndexed()) return IndexScanUnordered(found);
    if (conditions_[start_]->IndexID == cursor_->IndexObjectID) return IndexScanInOrder(found);
    return IndexScanForeignOrder(found);
}

bool Scan::ViewInIndexOrder()
{
    // Read in index order, the records of a memory table lie all over its store, one cache miss
    // each. The conditions are tested in store order instead, where the records follow one
    // another, and the index, walked on its own, then puts the passing ones in its order: the
    // same view, built from the same entries in the same order.
    const int32_t indexID = cursor_->IndexObjectID;
    // The shortcut fits just a whole view built forward from the start. A limit on the rows wanted
    // rules it out, since it tests every record first, and so does a filter callback, which would
    // be called in another order.
    if (!bitmap_ || !forward_ || !fromStart_ || indexID == -1 || !table_.InMemoryTable || cursor_->FilterCallback ||
        bitmap_->Wanted >= 0)
        return false;
    TVellumIndex* index = table_.IndexManager->GetIndex(indexID);
    std::vector<TVellumRecordID> order;
    // Returning false here leaves the view untouched, and FullScan carries on with its usual walk.
    if (!index || !index->ListRecordIDs(session_, order)) return false;

    // One mark per slot of the store: 0 for no record read there, 1 for one that passed and 2 for
    // one that did not. The difference between 0 and 2 is needed below, where a missing record
    // ends the walk and a failing one is skipped.
    std::vector<uint8_t> passed;
    TVellumRecordRequest request;
    request.Mode = grmNext;
    request.AtBegin = true;
    request.RecordBuffer = buffer_;
    for (;;) {
        table_.ReadTableRecord(session_, request);
        if (request.Result != grOK) break;
        request.AtBegin = false;
        const auto slot = static_cast<size_t>(request.RecordID.PageNo);
        // Grows at least to the slot and otherwise doubles, so that a long table does not resize
        // for each record. Slot 5 arriving at a size of 4 gives 8 entries, the new ones marked 0.
        if (slot >= passed.size()) passed.resize(std::max(slot + 1, passed.size() * 2), 0);
        passed[slot] = CheckRemainingConditions() ? 1 : 2;
    }
    for (const TVellumRecordID& entry : order) {
        // The store reads a slot whatever item number the entry names.
        const TVellumRecordID id{entry.PageNo, 0};
        const auto slot = static_cast<size_t>(id.PageNo);
        // An entry without its record ends the walk, as a read through the index does.
        if (id.PageNo < 0 || slot >= passed.size() || passed[slot] == 0) return true;
        if (passed[slot] == 1) bitmap_->AddRecordID(id);
    }
    return true;
}

bool Scan::RowSetScan(TVellumRecordID& found)
{
    // A search in a row set finds only its rows, the first in its order.
    start_ = end_ = -1;
    const TVellumRecordBitmap* view = cursor_->View;
    if (!view) return false;
    const int32_t count = view->IDs.Count();
    const int32_t step = forward_ ? 1 : -1;
    int32_t i = forward_ ? 0 : count - 1;
    if (!fromStart_) {
        // RecNoOf counts from 1 and gives less than 1 for a record that is not in the view. From
        // record number 3, at position 2, a forward search goes on at position 3 and a backward
        // one at position 1.
        const int64_t at = view->RecNoOf(cursor_->CurrentRecordID);
        if (at < 1) return false;
        i = static_cast<int32_t>(at - 1) + step;
    }
    for (; i >= 0 && i < count; i += step) {
        const TVellumRecordID id = view->IDs[i];
        // A row listed in the view whose record can no longer be read is passed over like one that
        // does not match.
        if (!ReadInto(id) || !CheckRemainingConditions()) continue;
        found = id;
        return true;
    }
    return false;
}

// Walks the whole table in the cursor's order. With a bitmap it collects the matches and returns
// false, since the result is then the view and not a single record; otherwise it stops at the
// first match.
bool Scan::FullScan(TVellumRecordID& found)
{
    // Without conditions a view lists every record and is never built; a row set's is.
    if (bitmap_ && conditions_.Count() == 0 && !cursor_->FilterCallback && !cursor_->IsRowSet()) return false;
    if (ViewInIndexOrder()) return false;
    TVellumRecordRequest request;
    request.IndexID = cursor_->IndexObjectID;
    request.Mode = forward_ ? grmNext : grmPrior;
    // Unless one of the two flags below is set, the walk goes on from the cursor's current record.
    // The request carries the last ID from step to step, so it is also what moves the scan
    // forward.
    request.RecordID = cursor_->CurrentRecordID;
    request.AtBegin = forward_ && fromStart_;
    request.AtEnd = !forward_ && fromStart_;
    request.RecordBuffer = buffer_;
    // In index order the index keeps its place from one step to the next: no search from the
    // root and no second read of the current record for every row. The first step reads as any
    // other read, so that what it raises or refuses stays the same.
    TVellumIndex* index = nullptr;
    std::optional<Walk> walk;
    for (;;) {
        if (walk && walk->get())
            index->StepWalk(session_, request, walk->get());
        else
            table_.ReadTableRecord(session_, request);
        if (request.Result != grOK) return false;
        // The walk is made after the first successful read and only once. If there is no index to
        // be had, or it offers no walk, get() stays null and the loop keeps reading through the
        // table.
        if (!walk && request.IndexID != -1) {
            index = table_.IndexManager->GetIndex(request.IndexID);
            walk.emplace(index);
        }
        // Both flags must be off after the first record, or the next read would start again from
        // the same end of the table.
        request.AtBegin = false;
        request.AtEnd = false;
        if (!CheckRemainingConditions()) continue;
        if (bitmap_) {
            bitmap_->AddRecordID(request.RecordID);
            if (bitmap_->Full()) return false;
            continue;
        }
        found = request.RecordID;
        return true;
    }
}

// For a range on the index the cursor is ordered by: entries come in the wanted order already, so
// the first match is the answer and a view needs no sorting. For the same reason it can stop as
// soon as the view is full.
bool Scan::IndexScanInOrder(TVellumRecordID& found)
{
    TVellumIndex* index = IndexOf(conditions_[start_]->IndexID, 20059);
    RangeState state(index);
    TVellumRecordID id = cursor_->CurrentRecordID;
    // A search that continues needs the current record in the buffer, as the walk resumes from it
    // without a restart. If it can no longer be read, nothing is found.
    if (!fromStart_ && !ReadInto(id)) return false;
    const bool testing = NeedsTesting();
    bool restart = fromStart_;
    while (index->GetNextInRange(session_, restart, state.get(), id, buffer_, At(end_), At(start_), forward_)) {
        restart = false;
        if (testing && (!ReadInto(id) || !CheckRemainingConditions())) continue;
        if (bitmap_) {
            bitmap_->AddRecordID(id);
            if (bitmap_->Full()) return false;
            continue;
        }
        found = id;
        return true;
    }
    return false;
}

// For a cursor without an index, whose order is that of the record IDs. The index yields entries
// in key order, so the whole range has to be walked before the nearest match is known.
bool Scan::IndexScanUnordered(TVellumRecordID& found)
{
    TVellumIndex* index = IndexOf(conditions_[start_]->IndexID, 20059);
    RangeState state(index);
    const bool testing = NeedsTesting();
    const TVellumRecordID current = cursor_->CurrentRecordID;
    bool restart = true;
    bool have = false;
    TVellumRecordID best;
    TVellumRecordID id;
    while (index->GetNextInRange(session_, restart, state.get(), id, buffer_, At(end_), At(start_), forward_)) {
        restart = false;
        if (testing && (!ReadInto(id) || !CheckRemainingConditions())) continue;
        // When any match will do, neither the order nor the current position matters, and the
        // first one ends the walk.
        if (firstMatchOnly_ && !bitmap_) {
            found = id;
            return true;
        }
        if (bitmap_) {
            bitmap_->AddRecordID(id);
            continue;
        }
        // Keeps just what lies beyond the current record. Going forward from ID 10 over the
        // entries 25, 7, 14 and 30, 7 is skipped, 14 replaces 25 as the best, and 30 does not
        // replace 14.
        if (!fromStart_) {
            const int c = table_.CompareRecordIDs(id, current);
            if (forward_ ? c <= 0 : c >= 0) continue;
        }
        if (!have || (forward_ ? table_.CompareRecordIDs(id, best) < 0 : table_.CompareRecordIDs(id, best) > 0)) {
            best = id;
            have = true;
        }
    }
    if (bitmap_) {
        // With SearchFlag set the view keeps the order of the index walk. Otherwise it is put in
        // ID order, and PositionsChanged is called after the IDs have moved.
        if (!cursor_->SearchFlag) {
            bitmap_->IDs.Sort();
            // Read from the end, the rows come in the opposite order.
            if (!forward_) {
                std::reverse(bitmap_->IDs.Items(), bitmap_->IDs.Items() + bitmap_->IDs.Count());
                bitmap_->IDs.Sorted = false;
            }
            bitmap_->PositionsChanged();
        }
        return false;
    }
    if (have) found = best;
    return have;
}

// For a range on one index while the cursor is ordered by another. Each match is looked up in the
// ordering index, and the key paths found there are compared to tell which record comes first.
bool Scan::IndexScanForeignOrder(TVellumRecordID& found)
{
    TVellumIndex* index = IndexOf(conditions_[start_]->IndexID, 20059);
    const int32_t orderID = cursor_->IndexObjectID;
    TVellumIndex* order = IndexOf(orderID, 20059);
    RangeState state(index);
    KeyPaths currentHolder(order);
    TVellumKeyPath* current = currentHolder.Create();
    // To continue, the place of the current record in the ordering index must be known. If it
    // cannot be read or found there, there is nothing to compare with, and an error is raised
    // rather than a wrong neighbour returned.
    if (!fromStart_) {
        const TVellumRecordID id = cursor_->CurrentRecordID;
        TVellumRecordRequest request;
        request.Mode = grmCurrent;
        request.IndexID = orderID;
        request.RecordID = id;
        request.RecordBuffer = buffer_;
        table_.ReadTableRecord(session_, request);
        if (request.Result != grOK) RaisePosition(10387, orderID, id);
        if (!(request.RecordID == id)) RaisePosition(10415, orderID, id);
        if (!order->FindRecordPath(session_, id, current, buffer_)) RaisePosition(10386, orderID, id);
    }
    const bool testing = NeedsTesting();
    // The bitmap may already hold IDs. The sort and the reversal below start from this position,
    // where the first ID of this scan goes.
    const int32_t firstAdded = bitmap_ ? bitmap_->IDs.Count() : 0;
    KeyPaths kept(order);
    TVellumKeyPath* best = nullptr;
    TVellumRecordID bestID;
    TVellumRecordID id;
    bool restart = true;
    while (index->GetNextInRange(session_, restart, state.get(), id, buffer_, At(end_), At(start_), forward_)) {
        restart = false;
        // The record is read even when no condition is left to test, because FindRecordPath below
        // works from the record in buffer_.
        if (!ReadInto(id)) continue;
        if (testing && !CheckRemainingConditions()) continue;
        if (firstMatchOnly_ && !bitmap_) {
            found = id;
            return true;
        }
        // For a view every path is kept, one for each ID added and in the same order, which the
        // sort by paths depends on. For a search a path stays just when its record becomes the
        // best so far.
        TVellumKeyPath* path = kept.Create();
        if (!order->FindRecordPath(session_, id, path, buffer_)) RaisePosition(bitmap_ ? 11331 : 10432, orderID, id);
        if (bitmap_) {
            bitmap_->AddRecordID(id);
            continue;
        }
        bool take;
        if (fromStart_) {
            take = !best || (forward_ ? order->CompareKeyPaths(path, best) < 0 : order->CompareKeyPaths(path, best) > 0);
        } else {
            // A continuing search takes records strictly beyond the current one in the ordering
            // index, and among those the nearest.
            const int c = order->CompareKeyPaths(path, current);
            take = (forward_ ? c > 0 : c < 0) &&
                   (!best || (forward_ ? order->CompareKeyPaths(path, best) < 0 : order->CompareKeyPaths(path, best) > 0));
        }
        if (take) {
            best = path;
            bestID = id;
        } else {
            // The path dropped is the one just created. The best one was made in an earlier step
            // and must not be freed, as later paths are still compared with it.
            kept.DropLast();
        }
    }
    if (bitmap_) {
        if (!cursor_->SearchFlag) {
            SortByKeyPaths(bitmap_->IDs, firstAdded, kept.Paths(), *order);
            if (!forward_)
                std::reverse(bitmap_->IDs.Items() + firstAdded, bitmap_->IDs.Items() + bitmap_->IDs.Count());
            bitmap_->IDs.Sorted = false;
            bitmap_->PositionsChanged();
        }
        return false;
    }
    if (best) found = bestID;
    return best != nullptr;
}

// Decides whether records found through the list have to be read at all. The list already answers
// its own expression, so that one alone does not call for a test.
bool Scan::NeedsTestingBesidesList(const TVellumScanSearchCondition& list, TVellumIndex& index) const
{
    if (cursor_->FilterCallback) return true;
    for (int32_t i = 0; i < conditions_.Count(); ++i) {
        if (i == start_) continue;
        const TVellumScanSearchCondition* c = conditions_[i];
        if (!IsIndexCondition(*c)) {
            if (c->Expression == list.Answers) continue;
            if (!Expressions().IsEmpty(c->Expression)) return true;
            continue;
        }
        // An equality on leading columns of the list's own index that the listed keys share
        // (they all have the same fixed columns) holds for every record the keys find.
        const bool shared = c->Kind == ScanKindEqual && c->IndexID == list.IndexID && c->KeyBuffer &&
                            c->KeyFieldCount > 0 && c->KeyFieldCount < list.KeyFieldCount && !list.KeyList.empty() &&
                            index.CompareRecordKeys(list.KeyList.front(), c->KeyBuffer, c->KeyFieldCount) == 0;
        if (!shared) return true;
    }
    return false;
}

// Collects the records of all listed keys into the view. bitmap_ is used without a check, because
// ChooseKeyList refuses a list when there is none.
bool Scan::IndexScanKeyList()
{
    const TVellumScanSearchCondition& list = *conditions_[start_];
    TVellumIndex* index = IndexOf(list.IndexID, 20059);
    const bool testing = NeedsTestingBesidesList(list, *index);
    index->ForEachListedKey(session_, list.KeyList, list.KeyFieldCount, [&](const TVellumRecordID& id) {
        if (testing && (!ReadInto(id) || !CheckRemainingConditions())) return;
        bitmap_->AddRecordID(id);
    });
    // The IDs arrive key by key, so they are sorted into ID order, which is the order of a cursor
    // without an index.
    if (!cursor_->SearchFlag) {
        bitmap_->IDs.Sort();
        bitmap_->PositionsChanged();
    }
    return false;
}

// Reads the records of a batch operation: the cursor's view by position, or the table in
// store order.
class BatchReader {
public:
    BatchReader(TVellumTableData& table, TVellumCursor* cursor) : table_(table), cursor_(cursor)
    {
        viewed_ = TVellumTableData::HasView(cursor);
        // A finished view is used as it stands. An unfinished one is built before its records are
        // counted, since the count sets how far the batch goes.
        if (viewed_) {
            // The view must be the one the cursor's filters and range give now.
            if (!cursor->View) cursor->View = new TVellumRecordBitmap(&table);
            if (!cursor->View->Complete()) table.BuildView(cursor);
            count_ = cursor->View->RecordCount();
        } else {
            count_ = table.GetTotalRecordCount();
        }
        cursor->AtBegin = false;
        cursor->AtEnd = false;
        request_.Mode = grmNext;
        request_.AtBegin = true;
    }

    int64_t Count() const { return count_; }
    bool Viewed() const { return viewed_; }

    // Reads record k (1-based) into the cursor's record buffer; the cursor takes its ID.
    bool Read(int64_t k, TVellumRecordID& id)
    {
        // Taken from the cursor on each read, so the cursor must have a record buffer by then. The
        // batch operations make sure of it with a BatchBuffer.
        request_.RecordBuffer = cursor_->RecordBuffer;
        if (viewed_) {
            cursor_->View->GetRecordIDAt(request_.RecordID, k);
            request_.Mode = grmCurrent;
            request_.AtBegin = false;
            request_.AtEnd = false;
        }
        request_.IndexID = -1;
        // The read may change the ID in the request. For a view the wanted one is kept, so that
        // after a failure the caller still learns which record was missing.
        const TVellumRecordID wanted = request_.RecordID;
        table_.ReadTableRecord(table_.CurrentSession, request_);
        id = viewed_ ? wanted : request_.RecordID;
        request_.AtBegin = false;
        request_.AtEnd = false;
        if (request_.Result != grOK) return false;
        // Set on success alone: after a failed read the cursor still names the last record that
        // was read.
        cursor_->CurrentRecordID = request_.RecordID;
        return true;
    }

private:
    TVellumTableData& table_;
    TVellumCursor* cursor_;
    TVellumRecordRequest request_;
    int64_t count_ = 0;
    bool viewed_ = false;
};

// Gives a cursor without a record buffer one for the length of a batch.
class BatchBuffer {
public:
    BatchBuffer(TVellumCursor* cursor, int32_t size) : cursor_(cursor)
    {
        if (!cursor->RecordBuffer) {
            own_ = MemoryManager().AllocMem(std::max(size, 1));
            cursor->RecordBuffer = own_;
        }
    }
    ~BatchBuffer()
    {
        if (own_) {
            // The cursor lets go of the buffer before it is freed, so it is not left with a
            // pointer to released memory.
            cursor_->RecordBuffer = nullptr;
            MemoryManager().FreeAndNillMem(own_);
        }
    }
    BatchBuffer(const BatchBuffer&) = delete;
    BatchBuffer& operator=(const BatchBuffer&) = delete;

private:
    TVellumCursor* cursor_;
    void* own_ = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------------------------

bool KeyConditionHolds(TVellumIndex& index, const void* recordBuffer, const TVellumScanSearchCondition& condition)
{
    const int c = index.CompareRecordKeys(recordBuffer, condition.KeyBuffer, condition.KeyFieldCount);
    switch (condition.Kind) {
    case ScanKindEqual: return c == 0;
    case ScanKindLess: return c < 0;
    case ScanKindGreater: return c > 0;
    case ScanKindLessOrEqual: return c <= 0;
    case ScanKindGreaterOrEqual: return c >= 0;
    default: return false;
    }
}

// Reduces conditions that must all hold to the tightest equivalent set. False means that no record
// can meet them, so the caller can skip the scan; the array is then left as it was. Afterwards
// index conditions come first, with those on one index side by side.
bool MergeScanConditions(TVellumBaseIndexManager& indexManager, TVellumScanSearchConditionArray& conditions)
{
    // No two index conditions on one index: nothing combines or repeats, and the merge only puts
    // the index conditions before the others, each part in its order.
    bool distinct = true;
    for (int32_t i = 0; distinct && i < conditions.Count(); ++i) {
        if (!IsIndexCondition(*conditions[i])) continue;
        for (int32_t j = 0; j < i; ++j)
            if (IsIndexCondition(*conditions[j]) && conditions[j]->IndexID == conditions[i]->IndexID) {
                distinct = false;
                break;
            }
    }
    if (distinct) {
        for (int32_t i = 0; i < conditions.Count(); ++i)
            if (!IsIndexCondition(*conditions[i]) && Expressions().HasUnsatisfiableCondition(conditions[i]->Expression))
                return false;
        auto& items = conditions.Items;
        size_t placed = 0;
        for (size_t i = 0; i < items.size(); ++i)
            if (IsIndexCondition(*items[i])) {
                // Moves the index condition up to the next free front place and shifts those
                // between by one, which keeps the order of both groups. With expressions e1 and e2
                // and index conditions a and b, the order e1, a, e2, b becomes a, b, e1, e2.
                std::rotate(items.begin() + static_cast<std::ptrdiff_t>(placed), items.begin() + static_cast<std::ptrdiff_t>(i),
                            items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                ++placed;
            }
        return true;
    }
    std::vector<int32_t> indexIDs;
    for (int32_t i = 0; i < conditions.Count(); ++i) {
        const TVellumScanSearchCondition* c = conditions[i];
        if (!IsIndexCondition(*c)) {
            if (Expressions().HasUnsatisfiableCondition(c->Expression)) return false;
            continue;
        }
        // IDs are collected in the order they first appear, and the merge below goes through them
        // one at a time. This is what brings conditions on the same index together, as the search
        // for a pair in ChooseBySelectivity expects.
        if (std::find(indexIDs.begin(), indexIDs.end(), c->IndexID) == indexIDs.end()) indexIDs.push_back(c->IndexID);
    }
    std::vector<std::unique_ptr<TVellumScanSearchCondition>> merged;
    for (int32_t indexID : indexIDs) {
        // Conditions without an index have nothing that could compare their keys, so they are
        // copied without being combined.
        TVellumIndex* index = indexID == -1 ? nullptr : indexManager.GetIndex(indexID);
        for (int32_t i = 0; i < conditions.Count(); ++i) {
            const TVellumScanSearchCondition* q = conditions[i];
            if (!IsIndexCondition(*q) || q->IndexID != indexID) continue;
            bool replaced = false;
            if (index) {
                // The new condition is held against every merged one on this index. Given x >= 3,
                // x <= 9 and x <= 5, the third leaves the first alone and replaces the second, so
                // x >= 3 and x <= 5 remain.
                for (auto& p : merged) {
                    if (p->IndexID != indexID) continue;
                    const CombineResult r = CombineConditions(*index, *p, *q);
                    if (r == CombineResult::Unsatisfiable) return false;
                    if (r == CombineResult::Replaced) replaced = true;
                }
            }
            if (!replaced) {
                auto copy = std::make_unique<TVellumScanSearchCondition>();
                copy->Assign(*q);
                merged.push_back(std::move(copy));
            }
        }
    }
    // Duplicates: the later one stays.
    for (size_t i = 0; merged.size() > 1 && i < merged.size();) {
        // Repeats arise when one condition replaces two. After (x) = (5) and (x, y) < (5, 3), the
        // condition (x, y) = (5, 1) takes the place of both, and one of the two copies has to go.
        bool duplicate = false;
        for (size_t j = i + 1; j < merged.size(); ++j)
            if (SameCondition(indexManager, *merged[i], *merged[j])) {
                duplicate = true;
                break;
            }
        if (duplicate)
            merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    for (int32_t i = 0; i < conditions.Count(); ++i)
        if (!IsIndexCondition(*conditions[i])) {
            auto copy = std::make_unique<TVellumScanSearchCondition>();
            copy->Assign(*conditions[i]);
            merged.push_back(std::move(copy));
        }
    // The merged copies take the array's place and the former conditions are destroyed when the
    // function returns. Pointers to conditions taken before the merge must not be used after it.
    conditions.Items.swap(merged);
    return true;
}

// Gathers the conditions from the argument, the expression, the cursor's filters and its range,
// merges them and runs one scan. With a bitmap the matches go there and the result is false.
// Without one, the result tells whether a record was found, and recordID is written just in that
// case.
bool TVellumTableData::LocateRecord(TVellumCursor* cursor, TVellumExpression* expression, bool firstMatchOnly,
                                    TVellumRecordBitmap* bitmap, TVellumRecordID* recordID, bool forward,
                                    bool fromStart, const TVellumScanSearchCondition* condition)
{
    tw::TCriticalSectionGuard guard(lock_);
    if (GetTotalRecordCount() == 0) return false;
    if (!IndexManager || !FieldManager) throw EVellumException(10380, "Nil pointer occured");
    // A search in a row set walks its view, built first with conditions of its own.
    if (!bitmap && cursor->IsRowSet()) {
        if (!cursor->View) cursor->View = new TVellumRecordBitmap(this);
        if (!cursor->View->Complete()) BuildView(cursor);
    }
    if (!sharedRecordBuffer_) PrepareSharedRecordBuffer();

    TVellumScanSearchConditionArray conditions;
    conditions.Items.reserve(4);  // the usual few without growing
    if (condition) conditions.Add(*condition);
    if (expression) conditions.AddFromExpression(expression);
    if (cursor->FilterExpression) conditions.AddFromExpression(cursor->FilterExpression);
    if (cursor->BoundFilterExpression) conditions.AddFromExpression(cursor->BoundFilterExpression);
    if (cursor->HasRange()) {
        // One local condition serves both ends of the range, so its kind, key and column count are
        // set anew for each. A start key of 5 gives x > 5 if it is exclusive and x >= 5 if not.
        TVellumScanSearchCondition bound;
        bound.IndexID = cursor->IndexObjectID;
        if (cursor->RangeStartKey) {
            bound.Kind = cursor->StartExclusive ? ScanKindGreater : ScanKindGreaterOrEqual;
            bound.KeyBuffer = cursor->RangeStartKey;
            bound.KeyFieldCount = cursor->StartKeyFieldCount;
            conditions.Add(bound);
        }
        if (cursor->RangeEndKey) {
            bound.Kind = cursor->EndExclusive ? ScanKindLess : ScanKindLessOrEqual;
            bound.KeyBuffer = cursor->RangeEndKey;
            bound.KeyFieldCount = cursor->EndKeyFieldCount;
            conditions.Add(bound);
        }
    }

    bool result = false;
    {
        // The scope spans the merge and the scan. Restore is called after both, also when the
        // merge has found that nothing can match and no scan was run.
        TVellumScanConditionScope scope(conditions, &IndexManager->IndexDefs);
        if (MergeScanConditions(*IndexManager, conditions)) {
            // The scan reads its records into the shared buffer, so the expressions must look
            // there. This is done after the merge, as the merge may put copies in place of the
            // conditions.
            for (int32_t i = 0; i < conditions.Count(); ++i)
                if (TVellumExpression* e = conditions[i]->Expression)
                    Expressions().BindToRecordBuffer(e, sharedRecordBuffer_);
            Scan scan(*this, cursor, conditions, firstMatchOnly, bitmap, forward, fromStart);
            scan.Choose();
            TVellumRecordID found;
            result = scan.Run(found);
            if (result && recordID) *recordID = found;
        }
        scope.Restore();
    }
    return bitmap ? false : result;
}

// Moves the cursor to the first match from the beginning and reads that record; without a match
// the cursor goes back to where it was. LocateRecord takes the same lock again, so the lock must
// allow repeated entry by one thread.
bool TVellumTableData::LocateByExpression(TVellumCursor* cursor, TVellumExpression* expression)
{
    if (!expression) throw EVellumException(11375, "Nil pointer occured");
    tw::TCriticalSectionGuard guard(lock_);
    TVellumCursorPosition* position = cursor->GetPosition();
    bool found = false;
    try {
        TVellumRecordID id;
        found = LocateRecord(cursor, expression, false, nullptr, &id, true, true, nullptr);
        if (found) {
            cursor->AtBegin = false;
            cursor->AtEnd = false;
            cursor->CurrentRecordID = id;
            GetRecord(cursor, grmCurrent);
        } else {
            cursor->SetPosition(position);
        }
    } catch (...) {
        // The saved position is freed on this path too, but not put back: after an exception the
        // cursor stays where the failure left it.
        TVellumCursor::FreePosition(position);
        throw;
    }
    TVellumCursor::FreePosition(position);
    return found;
}

// Searches from the beginning with the cursor's own search key on its current index, kind being
// the comparison to apply. On a match the cursor takes the record's ID without reading the record,
// unlike LocateByExpression.
bool TVellumTableData::LocateByCondition(TVellumCursor* cursor, uint8_t kind)
{
    tw::TCriticalSectionGuard guard(lock_);
    TVellumCursorPosition* position = cursor->GetPosition();
    bool found = false;
    try {
        TVellumScanSearchCondition condition;
        condition.Kind = kind;
        condition.KeyBuffer = cursor->SearchKeyBuffer;
        condition.KeyFieldCount = cursor->KeyFieldCount;
        condition.IndexID = cursor->IndexObjectID;
        TVellumRecordID id;
        found = LocateRecord(cursor, nullptr, false, nullptr, &id, true, true, &condition);
        if (found) {
            cursor->AtBegin = false;
            cursor->AtEnd = false;
            cursor->CurrentRecordID = id;
        } else {
            cursor->SetPosition(position);
        }
    } catch (...) {
        TVellumCursor::FreePosition(position);
        throw;
    }
    TVellumCursor::FreePosition(position);
    return found;
}

// Fills the cursor's view with what its filters and range let through. The view must exist
// already: with a null one, LocateRecord would run a plain search for a single record instead. The
// result is ignored, being false whenever a view is filled.
void TVellumTableData::ScanIntoView(TVellumCursor* cursor)
{
    LocateRecord(cursor, nullptr, false, cursor->View, nullptr, true, true, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Batch operations

void TVellumTableData::DeleteAllRecords(TVellumCursor* cursor)
{
    TVellumRecordWork work(*this);
    if (!RecordManager) throw EVellumException(11312, "Nil pointer occured");
    BatchBuffer buffer(cursor, RecordDataSize());
    BatchReader reader(*this, cursor);
    const int64_t n = reader.Count();
    CascadeBatch(true);
    // Ends the cascade batch on every way out, an exception from one of the records included. It
    // is declared right after the batch is opened, so nothing can fail between the two.
    struct BatchEnd {
        ~BatchEnd() { CascadeBatch(false); }
    } batchEnd;
    const bool deleteActions = ConstraintManager && ConstraintManager->ConstraintDefs.HasDeleteActions();
    const bool indexed = IndexManager && IndexManager->IndexCount() > 0;
    for (int64_t k = 1; k <= n; ++k) {
        TVellumRecordID id;
        if (!reader.Read(k, id)) {
            // A record of the batch that a cascade from an earlier one already removed.
            if (WasCascadeDeleted(id)) continue;
            throw EVellumException(11466, "Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'",
                                   {id.PageNo, id.PageItemNo, TableName});
        }
        // Foreign key actions and the removal of index entries come before the record is deleted,
        // while the cursor still stands on it with its contents in the record buffer.
        if (deleteActions) ApplyForeignKeyActions(cursor, false);
        if (indexed) IndexManager->DeleteIndexEntries(cursor);
        // A copy is handed over, so that the cursor's own ID stays as it is for the call after the
        // delete.
        TVellumRecordID deleted = cursor->CurrentRecordID;
        // The record's BLOBs go only with the record: a refused delete keeps them.
        if (RecordManager->DeleteRecord(deleted, CurrentSession)) FreeRecordBlobs(cursor->RecordBuffer);
        NoteRecordDeleted(cursor->CurrentRecordID);
    }
    // The view listed the records just deleted: the next read builds it anew.
    if (reader.Viewed() && cursor->View) cursor->View->Reset(false);
}

// Writes the same values into every record of the cursor's view or table. Names and values go
// together by position, and a null pointer among the values stands for NULL. Fields are checked
// before the first record changes; constraints are checked record by record, with earlier ones
// already updated.
void TVellumTableData::UpdateAllRecords(TVellumCursor* cursor, const std::vector<std::string>& fieldNames,
                                        bool skipForeignKeys, const std::vector<TVellumVariant*>& values)
{
    const int32_t valueCount = static_cast<int32_t>(values.size());
    const int32_t nameCount = static_cast<int32_t>(fieldNames.size());
    if (valueCount < 1 || valueCount != nameCount)
        throw EVellumException(11448, "Invalid item number - ItemNo = %d, ItemCount = %d", {valueCount, nameCount});
    TVellumRecordWork work(*this);
    if (!RecordManager) throw EVellumException(11450, "Nil pointer occured");
    const int32_t size = RecordDataSize();

    // The cursor's field numbers of the names, checked before any record changes. A batch of a
    // few columns over a short record (a prepared one-row UPDATE) keeps both on the stack.
    constexpr size_t kFewColumns = 8;
    std::array<int32_t, kFewColumns> fewFieldNos{};
    std::vector<int32_t> manyFieldNos;
    if (fieldNames.size() > kFewColumns) manyFieldNos.resize(fieldNames.size());
    // Both arrays are used through this one pointer. Up to eight names use the array on the stack,
    // and with nine or more the vector has been sized and is no longer empty.
    int32_t* const fieldNos = manyFieldNos.empty() ? fewFieldNos.data() : manyFieldNos.data();
    for (size_t f = 0; f < fieldNames.size(); ++f) {
        const int32_t fieldNo = cursor->TableFieldDefs.IndexOfName(fieldNames[f]);
        if (fieldNo < 0) throw EVellumException(11447, "Cannot find field %s in table %s", {fieldNames[f], TableName});
        // A BLOB field holds a reference to its value, which a value written into the record
        // would overwrite: only NULL goes into one here.
        if (values[f] && !values[f]->IsNull() && IsBLOBBaseType(cursor->TableFieldDefs.Field(fieldNo)->BaseDataType))
            throw EVellumException(11451, "Cannot set BLOB field %s in table %s in a batch update",
                                   {fieldNames[f], TableName});
        fieldNos[f] = fieldNo;
    }

    BatchBuffer buffer(cursor, size);
    alignas(16) std::array<uint8_t, 512> shortRecord;
    TVellumBlock oldRecord;
    // Room for the record as it was before the change: a record of up to 512 bytes uses the array
    // on the stack, a longer one gets an allocated block held by oldRecord.
    void* const old = static_cast<size_t>(size) <= shortRecord.size()
                          ? static_cast<void*>(shortRecord.data())
                          : (oldRecord.p = MemoryManager().AllocMem(std::max(size, 1)));
    void* savedOld = cursor->OldRecordBuffer;
    cursor->OldRecordBuffer = old;
    // Gives the cursor its former old-record buffer back on every way out. It is declared after
    // the buffers it guards, so it runs before they go, and the cursor does not keep a pointer to
    // one that is gone.
    struct OldBufferBack {
        TVellumCursor* cursor;
        void* saved;
        ~OldBufferBack() { cursor->OldRecordBuffer = saved; }
    } oldBack{cursor, savedOld};

    BatchReader reader(*this, cursor);
    const int64_t n = reader.Count();
    const bool updateActions = ConstraintManager && ConstraintManager->ConstraintDefs.HasUpdateActions();
    const bool indexed = IndexManager && IndexManager->IndexCount() > 0;
    TVellumVariant null;
    for (int64_t k = 1; k <= n; ++k) {
        TVellumRecordID id;
        if (!reader.Read(k, id))
            throw EVellumException(11449, "Error - cannot load record (PageNo = %d, PageItemNo = %d) in table '%s'",
                                   {id.PageNo, id.PageItemNo, TableName});
        // The old contents must be saved before the first field is set, because the new values go
        // straight into the same record buffer. The constraint check gets both versions.
        std::memcpy(old, cursor->RecordBuffer, static_cast<size_t>(size));
        for (size_t f = 0; f < fieldNames.size(); ++f) {
            const TVellumVariant* value = values[f] ? values[f] : &null;
            cursor->SetFieldValue(*value, fieldNos[f], cursor->RecordBuffer, true);
        }
        // Checked before foreign key actions, index entries and the stored record are touched, so
        // an exception from here leaves this record unchanged in the table.
        CheckConstraints(cursor, CurrentSession, skipForeignKeys, cursor->CurrentRecordID, false, old,
                         cursor->RecordBuffer);
        if (updateActions) ApplyForeignKeyActions(cursor, true);
        if (indexed) IndexManager->UpdateIndexEntries(cursor);
        RecordManager->UpdateRecord(cursor->RecordBuffer, cursor->CurrentRecordID, CurrentSession);
    }
    // Records may have left the filter: the next read builds the view anew.
    if (reader.Viewed() && cursor->View) cursor->View->Reset(false);
}

// Runs the general batch update under the cursor's session. CurrentSession has to be set first,
// since the base method reads, checks and writes its records with it. The pages are committed
// afterwards if the table has indexes.
void TVellumMemoryTableData::UpdateAllRecords(TVellumCursor* cursor, const std::vector<std::string>& fieldNames,
                                              bool skipForeignKeys, const std::vector<TVellumVariant*>& values)
{
    TVellumRecordWork work(*this);
    const int32_t sessionID = cursor->SessionIDOrNone();
    CurrentSession = sessionID;
    if (!Store()) throw EVellumException(11450, "Nil pointer occured");
    TVellumTableData::UpdateAllRecords(cursor, fieldNames, skipForeignKeys, values);
    if (IndexManager && IndexManager->IndexCount() > 0) CommitPages(sessionID);
}

} // namespace vellum
