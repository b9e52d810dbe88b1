// String order and case mapping for the engine (indexes, ORDER BY, LIKE, MIN/MAX, names).
//
// Order comes from an ICU collator for the user's locale: the first non-empty of LC_ALL,
// LC_COLLATE and LANG ("de_DE.UTF-8" -> "de_DE"); the root locale when none is set or it is
// "C"/"POSIX". Strength is tertiary; when case is ignored, secondary (accents still count).
// Punctuation is significant (no word-sort skipping of hyphens and apostrophes).
//
// The locale is read from the environment once, never from the process locale state, and can
// be pinned by the program or a test. Collators are built once per locale and cloned per
// thread, so every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// Pins the collation locale (an ICU or POSIX name; "", "C", "POSIX" and "root" give the root
// locale). Threads pick the new collator up at their next comparison.
void SetCollationLocale(std::string_view name);
// Forgets a pinned locale: the environment decides again.
void ResetCollationLocale();
// ICU name of the locale in use ("root" for the root locale).
std::string CollationLocale();
// ICU name for a POSIX locale name: codeset and modifier dropped, "" for C/POSIX/empty.
std::string PosixToIcuLocale(std::string_view posixName);

// Changes whenever the collation locale changes: results of comparisons kept by a caller hold
// while it stays the same.
uint64_t CollationGeneration();
// Names the order in use, for orders kept beyond the process (sorted lists in files): the locale
// and the version of ICU's rules for it. Two runs with the same identity order texts alike.
std::string CollationIdentity();

// Compares two texts: -1, 0 or 1. UTF-8 text is compared by code points (ill-formed bytes
// count as U+FFFD); UTF-16 by code units. `length` >= 0 compares only the first `length`
// bytes (UTF-8) or code units (UTF-16) of each text, never splitting a character; -1 compares
// them whole.
int CollateCompare(std::string_view a, std::string_view b, bool ignoreCase = false,
                   int32_t length = -1);
int CollateCompare(std::u16string_view a, std::u16string_view b, bool ignoreCase = false,
                   int32_t length = -1);

// Locale-independent simple case mapping, one code point to one code point, so lengths in
// characters never change (ß stays ß, i becomes I under every locale). Ill-formed UTF-8 bytes
// and lone surrogates pass through unchanged.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
// AnsiUpperCase(a) == AnsiUpperCase(b), without making the upper-cased copies for ASCII text.
bool AnsiSameText(std::string_view a, std::string_view b);
// True when the first bytes of a and b are ASCII and differ beyond case: the two texts cannot be
// the same text under any case-insensitive comparison, so a search by name can pass over b at once.
inline bool AsciiFirstLettersDiffer(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty()) return false;
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    const unsigned x = upper(static_cast<unsigned char>(a[0]));
    const unsigned y = upper(static_cast<unsigned char>(b[0]));
    return x < 0x80 && y < 0x80 && x != y;
}
std::u16string WideUpperCase(std::u16string_view text);
std::u16string WideLowerCase(std::u16string_view text);

} // namespace tw
