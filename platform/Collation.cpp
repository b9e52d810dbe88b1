/*
 * Compares text through ICU collators and maps case one character at a time. One locked set of
 * collators serves the process; each thread clones it and then compares without the lock, until a
 * generation counter tells it that the set was replaced. Changing the locale builds the new set
 * first and raises the counter last. Case mapping has no part in this: it uses neither the
 * collators nor the locale and keeps no state.
 */
#include "platform/Collation.h"

#include "platform/Exceptions.h"

#include <algorithm>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace tw {
namespace {

// The collators of the current locale. Threads clone them; `generation` tells a thread that
// its clones are stale.
struct SharedCollators {
    // Guards the members below except generation, which is atomic so that threads can check it
    // without locking.
    std::mutex lock;
    // No value means that the environment decides. An empty name still counts as pinned and
    // selects the root locale.
    std::optional<std::string> pinned;   // set by SetCollationLocale
    std::string locale;                  // ICU name in use, valid when `tertiary` is built
    std::unique_ptr<icu::Collator> tertiary;
    std::unique_ptr<icu::Collator> secondary;
    // Starts at 1 while a thread's own number starts at 0, so a thread's first comparison always
    // fetches clones.
    std::atomic<uint64_t> generation{1};
};

// A function-local static is constructed at first use, even when several threads arrive together.
SharedCollators& Shared()
{
    static SharedCollators shared;
    return shared;
}

// The first variable that is not empty decides, even if it maps to the root locale: with LC_ALL=C
// and LANG=de_DE.UTF-8 the answer is root, and LANG is not looked at.
std::string EnvironmentLocale()
{
    for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return PosixToIcuLocale(v);
    }
    return "";
}

// Falls back to the root collator when ICU fails to open one for the name, and throws only when
// that fails too.
std::unique_ptr<icu::Collator> OpenCollator(const std::string& name, icu::Collator::ECollationStrength strength)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = name.empty() ? icu::Locale::getRoot() : icu::Locale(name.c_str());
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(loc, status));
    if (U_FAILURE(status) || !c) {
        // ICU calls do nothing when handed a status that already holds a failure, so it is cleared
        // before the second try.
        status = U_ZERO_ERROR;
        c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !c) throw Exception("Cannot open the string collator");
    }
    // Tertiary strength tells a from A; secondary takes those two as equal but still tells a from
    // á.
    c->setStrength(strength);
    // Canonically equivalent spellings (precomposed or not) compare equal.
    status = U_ZERO_ERROR;
    c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    return c;
}

// Builds the shared collators when missing. Caller holds the lock.
void BuildShared(SharedCollators& s)
{
    // The tertiary collator doubles as the sign that the whole set is built.
    if (s.tertiary) return;
    std::string name = s.pinned ? *s.pinned : EnvironmentLocale();
    // Both are opened into locals first: if the second throws, the shared set is still missing as
    // a whole and the next caller tries again.
    auto t = OpenCollator(name, icu::Collator::TERTIARY);
    auto sec = OpenCollator(name, icu::Collator::SECONDARY);
    s.locale = name.empty() ? "root" : name;
    s.tertiary = std::move(t);
    s.secondary = std::move(sec);
}

struct ThreadCollators {
    uint64_t generation = 0;
    std::unique_ptr<icu::Collator> tertiary;
    std::unique_ptr<icu::Collator> secondary;
};

// The reference points to the calling thread's own clone. It holds until a later call on that
// thread finds a newer generation, so use it at once and do not keep it or pass it to another
// thread.
const icu::Collator& CollatorFor(bool ignoreCase)
{
    thread_local ThreadCollators mine;
    auto& s = Shared();
    if (mine.generation != s.generation.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(s.lock);
        BuildShared(s);
        std::unique_ptr<icu::Collator> t(s.tertiary->clone());
        std::unique_ptr<icu::Collator> sec(s.secondary->clone());
        if (!t || !sec) throw EOutOfMemory("Out of memory");
        // Replaced only once both clones exist, with the number last: a failure above leaves the
        // thread marked stale, and its next call tries again.
        mine.tertiary = std::move(t);
        mine.secondary = std::move(sec);
        // Relaxed order is enough here, because Repin raises the number under the same lock; the
        // value read belongs to the collators just cloned.
        mine.generation = s.generation.load(std::memory_order_relaxed);
    }
    return ignoreCase ? *mine.secondary : *mine.tertiary;
}

// Raises the generation even when the same locale is pinned again, so callers then drop results
// that would still have held.
void Repin(std::optional<std::string> pinned)
{
    auto& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.pinned = std::move(pinned);
    // BuildShared returns at once while a tertiary collator is present, so the old one has to go
    // first.
    s.tertiary.reset();
    s.secondary.reset();
    BuildShared(s);
    s.generation.fetch_add(1, std::memory_order_release);
}

int Sign(UCollationResult r)
{
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// Cuts UTF-8 text to at most `length` bytes, backing off to the start of a cut sequence.
std::string_view CutUtf8(std::string_view s, int32_t length)
{
    // A negative length, or one that reaches the end, keeps the whole text. Past this line the
    // length is below the size, so reading s[n] is in range.
    if (length < 0 || static_cast<size_t>(length) >= s.size()) return s;
    // "Zoë" is the bytes 5A 6F C3 AB. With length 3 the cut falls on AB, a continuation byte, so n
    // drops to 2, where C3 starts the letter, and "Zo" is left. Three steps back suffice, as a
    // sequence has at most four bytes.
    size_t n = static_cast<size_t>(length);
    // A continuation byte at the cut means a sequence straddles it: cut before its lead byte.
    for (int k = 0; k < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++k) --n;
    return s.substr(0, n);
}

// Steps back one unit when the cut would part a surrogate pair: for a letter followed by a pair,
// length 2 keeps only the letter. An unpaired surrogate is treated like any other unit.
std::u16string_view CutUtf16(std::u16string_view s, int32_t length)
{
    if (length < 0 || static_cast<size_t>(length) >= s.size()) return s;
    size_t n = static_cast<size_t>(length);
    if (n > 0 && U16_IS_LEAD(s[n - 1]) && U16_IS_TRAIL(s[n])) --n;
    return s.substr(0, n);
}

template <class MapFn>
std::string MapUtf8(std::string_view text, MapFn map)
{
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    // The ICU macros index with 32-bit integers. Converting back and comparing catches a text too
    // long for that before any byte is read.
    int32_t len = static_cast<int32_t>(text.size());
    if (static_cast<size_t>(len) != text.size()) throw ERangeError("Range check error");
    int32_t i = 0;
    while (i < len) {
        int32_t start = i;
        UChar32 c = 0;
        // Moves i past the character, or past the ill-formed bytes with c negative; start to i is
        // then the stretch copied unchanged.
        U8_NEXT(p, i, len, c);
        if (c < 0) {
            out.append(text.substr(start, i - start));
            continue;
        }
        UChar32 m = map(c);
        uint8_t buf[4];
        int32_t k = 0;
        UBool bad = false;
        U8_APPEND(buf, k, 4, m, bad);
        if (bad) out.append(text.substr(start, i - start));
        else out.append(reinterpret_cast<const char*>(buf), k);
    }
    return out;
}

template <class MapFn>
std::u16string MapUtf16(std::u16string_view text, MapFn map)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char16_t u = text[i];
        if (U16_IS_LEAD(u) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
            // The pair is mapped as one code point. The result is measured afresh, so it may be
            // written as one unit or two.
            UChar32 m = map(U16_GET_SUPPLEMENTARY(u, text[i + 1]));
            if (U_IS_BMP(m)) {
                out.push_back(static_cast<char16_t>(m));
            } else {
                out.push_back(U16_LEAD(m));
                out.push_back(U16_TRAIL(m));
            }
            i += 2;
            continue;
        }
        // A surrogate that gets here has no partner and is copied without mapping.
        if (U16_IS_SURROGATE(u)) {
            out.push_back(u);
        } else {
            UChar32 m = map(u);
            if (U_IS_BMP(m)) {
                out.push_back(static_cast<char16_t>(m));
            } else {
                out.push_back(U16_LEAD(m));
                out.push_back(U16_TRAIL(m));
            }
        }
        ++i;
    }
    return out;
}

} // namespace

std::string PosixToIcuLocale(std::string_view posixName)
{
    std::string_view n = posixName;
    // Cutting at the at sign and then at the dot turns "de_DE.UTF-8@euro" into "de_DE". Keywords
    // after an at sign in an ICU name are dropped as well.
    if (auto at = n.find('@'); at != std::string_view::npos) n = n.substr(0, at);
    if (auto dot = n.find('.'); dot != std::string_view::npos) n = n.substr(0, dot);
    if (n.empty() || n == "C" || n == "POSIX" || n == "root") return "";
    return std::string(n);
}

void SetCollationLocale(std::string_view name)
{
    Repin(PosixToIcuLocale(name));
}

void ResetCollationLocale()
{
    Repin(std::nullopt);
}

std::string CollationLocale()
{
    auto& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    // Needed when nothing has been compared yet: the name is only set once the collators are
    // built.
    BuildShared(s);
    return s.locale;
}

uint64_t CollationGeneration()
{
    return Shared().generation.load(std::memory_order_acquire);
}

std::string CollationIdentity()
{
    auto& s = Shared();
    std::lock_guard<std::mutex> guard(s.lock);
    BuildShared(s);
    UVersionInfo version;
    s.tertiary->getVersion(version);
    std::string identity = s.locale;
    for (int i = 0; i < U_MAX_VERSION_LENGTH; ++i) identity += (i == 0 ? ' ' : '.') + std::to_string(version[i]);
    return identity;
}

int CollateCompare(std::string_view a, std::string_view b, bool ignoreCase, int32_t length)
{
    a = CutUtf8(a, length);
    b = CutUtf8(b, length);
    // ICU takes 32-bit lengths. The check follows the cut, so a huge text still compares when
    // length limits it to a short prefix.
    if (a.size() > INT32_MAX || b.size() > INT32_MAX) throw ERangeError("Range check error");
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = CollatorFor(ignoreCase).compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) throw Exception("String comparison failed");
    return Sign(r);
}

int CollateCompare(std::u16string_view a, std::u16string_view b, bool ignoreCase, int32_t length)
{
    a = CutUtf16(a, length);
    b = CutUtf16(b, length);
    if (a.size() > INT32_MAX || b.size() > INT32_MAX) throw ERangeError("Range check error");
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = CollatorFor(ignoreCase).compare(
        a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), status);
    if (U_FAILURE(status)) throw Exception("String comparison failed");
    return Sign(r);
}

namespace {

bool IsAscii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Changes only a to z and, unlike the C library's toupper, does not depend on the process locale.
char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Names and keywords are nearly always ASCII, where the simple case mapping is the ASCII one:
// they take the short way, without decoding.
std::string AnsiUpperCase(std::string_view text)
{
    if (IsAscii(text)) {
        std::string out(text);
        for (char& c : out) c = AsciiUpper(c);
        return out;
    }
    return MapUtf8(text, [](UChar32 c) { return u_toupper(c); });
}

std::string AnsiLowerCase(std::string_view text)
{
    if (IsAscii(text)) {
        std::string out(text);
        for (char& c : out) c = AsciiLower(c);
        return out;
    }
    return MapUtf8(text, [](UChar32 c) { return u_tolower(c); });
}

bool AnsiSameText(std::string_view a, std::string_view b)
{
    if (a == b) return true;
    // An ASCII letter upper-cases to one ASCII letter: a plain walk decides up to the first byte
    // that is not ASCII, where the full upper-casing takes over.
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        // One byte beyond ASCII on either side is enough to need the full mapping: the long s,
        // U+017F, upper-cases to S and so matches a plain s.
        if ((x | y) >= 0x80) return AnsiUpperCase(a) == AnsiUpperCase(b);
        if (x != y && AsciiUpper(static_cast<char>(x)) != AsciiUpper(static_cast<char>(y))) return false;
    }
    // Equal so far and all ASCII: whatever follows in the longer text upper-cases to more.
    return a.size() == b.size();
}

// Letters beyond U+FFFF change case too, since pairs are mapped whole: U+10428 becomes U+10400.
std::u16string WideUpperCase(std::u16string_view text)
{
    return MapUtf16(text, [](UChar32 c) { return u_toupper(c); });
}

std::u16string WideLowerCase(std::u16string_view text)
{
    return MapUtf16(text, [](UChar32 c) { return u_tolower(c); });
}

} // namespace tw
