#include "engine/storage/VellumConst.h"

#include "platform/Collation.h"
#include "platform/Exceptions.h"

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

// The words by length and first letter, in id order: an ASCII word is compared only with the few
// of its length and initial instead of being hashed.
struct WordsByShape {
    std::vector<std::pair<std::string_view, int32_t>> words[kLongestWord + 1][26];

    WordsByShape()
    {
        for (int32_t i = 0; i < ReservedWordCount; ++i) {
            const std::string_view word = SQLReservedWords[i];
            words[word.size()][word[0] - 'A'].emplace_back(word, i);
        }
    }
};

const WordsByShape& WordShapes()
{
    static const WordsByShape shapes;
    return shapes;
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
    // An ASCII word is upper-cased on the stack; other bytes may upper-case to ASCII letters.
    char ascii[kLongestWordBytes];
    bool isAscii = true;
    for (size_t i = 0; i < text.size() && isAscii; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        isAscii = c < 0x80;
        ascii[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (isAscii) {
        // Every word is at most kLongestWord letters and starts with one.
        if (text.size() > kLongestWord || ascii[0] < 'A' || ascii[0] > 'Z') return -1;
        for (const auto& [word, id] : WordShapes().words[text.size()][ascii[0] - 'A'])
            if (std::memcmp(word.data(), ascii, text.size()) == 0) return id;
        return -1;
    }
    const auto& index = WordIndex();
    const std::string upper = tw::AnsiUpperCase(text);
    auto it = index.find(upper);
    return it == index.end() ? -1 : it->second;
}

} // namespace vellum
