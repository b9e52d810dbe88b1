#include "engine/storage/VellumConst.h"

#include "platform/Collation.h"
#include "platform/Exceptions.h"

#include <array>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vellum {

const std::array<std::string_view, ReservedWordCount> SQLReservedWords = {
    /*   0 */ "ABSOLUTE", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "AS",
    /*  10 */ "ASC", "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH",
    /*  20 */ "BY", "CASCADE", "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH", "CHARACTER_LENGTH",
    /*  30 */ "CHECK", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONNECT", "CONNECTION", "CONSTRAINT",
    /*  40 */ "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING", "COUNT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME",
    /*  50 */ "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
    /*  60 */ "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS", "DISCONNECT", "DISTINCT", "DOMAIN",
    /*  70 */ "DOUBLE", "DROP", "ELSE", "END", "END-EXEC", "ESCAPE", "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE",
    /*  80 */ "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FIRST", "FLOAT", "FOR", "FOREIGN", "FOUND",
    /*  90 */ "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO", "GRANT", "GROUP", "HEX", "HAVING",
    /* 100 */ "HOUR", "IDENTITY", "IF", "IMMEDIATE", "IN", "INDICATOR", "INITIALLY", "INNER", "INPUT", "INSENSITIVE",
    /* 110 */ "INSERT", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "ISOLATION", "JOIN", "KEY",
    /* 120 */ "LANGUAGE", "LAST", "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL", "LOWER", "MATCH", "MAX",
    /* 130 */ "MEMORY", "MIME64", "MIN", "MINUS", "MINUTE", "MODULE", "MONTH", "NAMES", "NATIONAL", "NATURAL",
    /* 140 */ "NCHAR", "NEXT", "NO", "NOFLUSH", "NOT", "NULL", "NULLIF", "NUMERIC", "OCTET_LENGTH", "OF",
    /* 150 */ "ON", "ONLY", "OPEN", "OPTION", "OR", "ORDER", "OUTER", "OUTPUT", "OVERLAPS", "PAD",
    /* 160 */ "PARTIAL", "POSITION", "PRECISION", "PREPARE", "PRESERVE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC",
    /* 170 */ "READ", "REAL", "REFERENCES", "RELATIVE", "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "SCHEMA",
    /* 180 */ "SCROLL", "SECOND", "SECTION", "SELECT", "SESSION", "SESSION_USER", "SET", "SIZE", "SMALLINT", "SOME",
    /* 190 */ "SPACE", "SQL", "SQLCODE", "SQLERROR", "SQLSTATE", "START", "SUBSTRING", "SUM", "SYSTEM_USER", "TABLE",
    /* 200 */ "TEMPORARY", "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING", "TRANSACTION",
    /* 210 */ "TRANSLATE", "TRANSLATION", "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "UPPER", "USAGE",
    /* 220 */ "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW", "WHEN", "WHENEVER", "WHERE",
    /* 230 */ "WITH", "WORK", "WRITE", "YEAR", "ZONE", "PASSWORD", "BLOBBLOCKSIZE", "BLOBCOMPRESSIONMODE", "BLOBCOMPRESSIONALGORITHM", "LASTAUTOINC",
    /* 240 */ "MODIFY", "NEW", "INDEX", "NOCASE", "LTRIM", "RTRIM", "POS", "LENGTH", "SYSDATE", "NOW",
    /* 250 */ "TOBLOB", "TODATE", "TOSTRING", "AUTOINDEXES", "NOAUTOINDEXES", "INCREMENT", "LASTVALUE", "MAXVALUE", "MINVALUE", "CYCLED",
    /* 260 */ "NOMAXVALUE", "NOMINVALUE", "NOCYCLED", "INITIALVALUE", "RENAME"
};

namespace {

// Longest word in the table, in characters; text of more bytes than that many four-byte
// characters cannot be a reserved word whatever its letters.
constexpr size_t kLongestWord = 24;
constexpr size_t kLongestWordBytes = kLongestWord * 4;

const std::unordered_map<std::string_view, int32_t>& WordIndex()
{
    static const std::unordered_map<std::string_view, int32_t> index = [] {
        std::unordered_map<std::string_view, int32_t> m;
        m.reserve(ReservedWordCount * 2);
        for (int32_t i = 0; i < ReservedWordCount; ++i)
            m.emplace(SQLReservedWords[i], i);  // the first id of a spelling wins
        return m;
    }();
    return index;
}

// The words in slots found by a hash of their letters, with room to spare: an ASCII word is
// upper-cased eight letters at a time, hashed and compared whole with the words from its slot
// on. The lexer asks for every name and keyword of every statement.
class WordTable {
public:
    // The letters of a word, zero after the last.
    using Letters = std::array<uint64_t, 3>;
    static constexpr size_t MaxLength = sizeof(Letters);

    WordTable()
    {
        for (int32_t i = 0; i < ReservedWordCount; ++i) {
            const std::string_view word = SQLReservedWords[i];
            Letters letters;
            UpperLetters(word, letters);
            if (Find(letters, word.size()) >= 0) continue;  // the first id of a spelling wins
            size_t at = SlotOf(letters, word.size());
            while (slots_[at].length != 0) at = (at + 1) & (kSlots - 1);
            slots_[at] = Slot{letters, static_cast<uint8_t>(word.size()), i};
        }
    }

    // Upper-cases the ASCII letters of a text of at most MaxLength bytes into letters; false
    // when some byte is not ASCII.
    static bool UpperLetters(std::string_view text, Letters& letters)
    {
        letters = {};
        std::memcpy(letters.data(), text.data(), text.size());
        constexpr uint64_t high = 0x8080808080808080ull;
        constexpr uint64_t ones = 0x0101010101010101ull;
        uint64_t all = 0;
        for (size_t i = 0; i < (text.size() + 7) / 8; ++i) {
            uint64_t& w = letters[i];
            all |= w;
            // Per byte b < 0x80: b + 0x1F reaches the high bit from 'a' on, b + 0x05 from past 'z'.
            const uint64_t fromA = (w & ~high) + ones * (0x80 - 'a');
            const uint64_t pastZ = (w & ~high) + ones * (0x80 - 'z' - 1);
            w ^= (fromA & ~pastZ & high) >> 2;
        }
        return (all & high) == 0;
    }

    int32_t Find(const Letters& letters, size_t length) const
    {
        for (size_t at = SlotOf(letters, length); slots_[at].length != 0; at = (at + 1) & (kSlots - 1)) {
            const Slot& slot = slots_[at];
            if (slot.length == length && slot.letters == letters) return slot.id;
        }
        return -1;
    }

private:
    static constexpr size_t kSlots = 1024;

    static size_t SlotOf(const Letters& letters, size_t length)
    {
        uint64_t h = letters[0] * 0x9E3779B97F4A7C15ull + letters[1] * 0xC2B2AE3D27D4EB4Full +
                     letters[2] * 0x165667B19E3779F9ull + length;
        h = (h ^ (h >> 32)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 54);
    }

    struct Slot {
        Letters letters{};
        uint8_t length = 0;
        int32_t id = -1;
    };
    std::array<Slot, kSlots> slots_{};
};

const WordTable& Words()
{
    static const WordTable table;
    return table;
}

} // namespace

std::string GetReservedWord(int32_t id)
{
    if (id < 0 || id >= ReservedWordCount)
        throw tw::ERangeError("Range check error");
    return std::string(SQLReservedWords[id]);
}

int32_t LookupReservedWord(std::string_view text)
{
    if (text.empty() || text.size() > kLongestWordBytes)
        return -1;
    static_assert(WordTable::MaxLength >= kLongestWord);
    if (text.size() <= kLongestWord) {
        WordTable::Letters letters;
        if (WordTable::UpperLetters(text, letters)) return Words().Find(letters, text.size());
    } else {
        // Longer than every word: only other bytes may upper-case to one.
        bool isAscii = true;
        for (char c : text) isAscii = isAscii && static_cast<unsigned char>(c) < 0x80;
        if (isAscii) return -1;
    }
    const auto& index = WordIndex();
    const std::string upper = tw::AnsiUpperCase(text);
    auto it = index.find(upper);
    return it == index.end() ? -1 : it->second;
}

} // namespace vellum
