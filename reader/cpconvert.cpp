#include "reader/cpconvert.h"

#include <array>
#include <cerrno>
#include <iconv.h>

namespace tidewell {

namespace {

// One accented letter: its code in Windows-1250, its base letter, and its codes elsewhere.
struct Letter {
    uint8_t win1250;
    char base;
    bool czech;         // one of the 30 letters of Czech
    bool latin1Lacks;   // ISO-8859-1 has no such letter
    uint8_t latin2;     // ISO-8859-2
    uint8_t kamenicky;  // KEYBCS2 (Czech letters only)
    uint8_t koi8cs;     // KOI8-CS2 (Czech letters only)
    uint8_t cp852;
    uint8_t macCe;
};

// clang-format off
constexpr Letter Letters[] = {
    // win   base czech  lacks  8859-2 kam   koi   852   mac
    {0xC1, 'A', true,  false, 0xC1, 0x8F, 0xE1, 0xB5, 0xE7},  // Á
    {0xC8, 'C', true,  true,  0xC8, 0x80, 0xE3, 0xAC, 0x89},  // Č
    {0xCF, 'D', true,  true,  0xCF, 0x85, 0xE4, 0xD2, 0x91},  // Ď
    {0xC9, 'E', true,  false, 0xC9, 0x90, 0xF7, 0x90, 0x83},  // É
    {0xCC, 'E', true,  true,  0xCC, 0x89, 0xE5, 0xB7, 0x9D},  // Ě
    {0xCD, 'I', true,  false, 0xCD, 0x8B, 0xE9, 0xD6, 0xEA},  // Í
    {0xC5, 'L', false, false, 0xC5, 0,    0,    0x91, 0xBD},  // Ĺ
    {0xBC, 'L', false, false, 0xA5, 0,    0,    0x95, 0xBB},  // Ľ
    {0xD2, 'N', true,  true,  0xD2, 0xA5, 0xEE, 0xD5, 0xC5},  // Ň
    {0xD3, 'O', true,  false, 0xD3, 0x95, 0xEF, 0xE0, 0xEE},  // Ó
    {0xC0, 'R', false, false, 0xC0, 0,    0,    0xE8, 0xD9},  // Ŕ
    {0xD8, 'R', true,  true,  0xD8, 0x9E, 0xF2, 0xFC, 0xDB},  // Ř
    {0x8A, 'S', true,  true,  0xA9, 0x9B, 0xF3, 0xE6, 0xE1},  // Š
    {0x8D, 'T', true,  true,  0xAB, 0x86, 0xF4, 0x9B, 0xE8},  // Ť
    {0xDA, 'U', true,  false, 0xDA, 0x97, 0xF5, 0xE9, 0xF2},  // Ú
    {0xD9, 'U', true,  true,  0xD9, 0xA6, 0xEA, 0xDE, 0xF1},  // Ů
    {0xDD, 'Y', true,  false, 0xDD, 0x9D, 0xF9, 0xED, 0xF8},  // Ý
    {0x8E, 'Z', true,  true,  0xAE, 0x92, 0xFA, 0xA6, 0xEB},  // Ž
    {0xE1, 'a', true,  false, 0xE1, 0xA0, 0xC1, 0xA0, 0x87},  // á
    {0xE4, 'a', false, false, 0xE4, 0,    0,    0x84, 0x8A},  // ä
    {0xE8, 'c', true,  true,  0xE8, 0x87, 0xC3, 0x9F, 0x8B},  // č
    {0xEF, 'd', true,  true,  0xEF, 0x83, 0xC4, 0xD4, 0x93},  // ď
    {0xE9, 'e', true,  false, 0xE9, 0x82, 0xD7, 0x82, 0x8E},  // é
    {0xEC, 'e', true,  true,  0xEC, 0x88, 0xC5, 0xD8, 0x9E},  // ě
    {0xED, 'i', true,  false, 0xED, 0xA1, 0xC9, 0xA1, 0x92},  // í
    {0xE5, 'l', false, false, 0xE5, 0,    0,    0x92, 0xBE},  // ĺ
    {0xBE, 'l', false, false, 0xB5, 0,    0,    0x96, 0xBC},  // ľ
    {0xF2, 'n', true,  true,  0xF2, 0xA4, 0xCE, 0xE5, 0xCB},  // ň
    {0xF3, 'o', true,  false, 0xF3, 0xA2, 0xCF, 0xA2, 0x97},  // ó
    {0xF4, 'o', false, false, 0xF4, 0,    0,    0x93, 0x99},  // ô
    {0xE0, 'r', false, false, 0xE0, 0,    0,    0xEA, 0xDA},  // ŕ
    {0xF8, 'r', true,  true,  0xF8, 0xA9, 0xD2, 0xFD, 0xDE},  // ř
    {0x9A, 's', true,  true,  0xB9, 0xA8, 0xD3, 0xE7, 0xE4},  // š
    {0x9D, 't', true,  true,  0xBB, 0x9F, 0xD4, 0x9C, 0xE9},  // ť
    {0xFA, 'u', true,  false, 0xFA, 0xA3, 0xD5, 0xA3, 0x9C},  // ú
    {0xF9, 'u', true,  true,  0xF9, 0x96, 0xCA, 0x85, 0xF3},  // ů
    {0xFD, 'y', true,  false, 0xFD, 0x98, 0xD9, 0xEC, 0xF9},  // ý
    {0x9E, 'z', true,  true,  0xBE, 0x91, 0xDA, 0xA7, 0xEC},  // ž
};
// clang-format on

using Row = std::array<uint8_t, 128>;
using Rows = std::array<Row, 9>;  // by code page number; row 0 unused

constexpr Rows IdentityRows()
{
    Rows rows{};
    for (Row& row : rows)
        for (int i = 0; i < 128; ++i) row[i] = static_cast<uint8_t>(128 + i);
    return rows;
}

// Windows-1250 byte -> the code page's byte.
constexpr Rows MakeForward()
{
    Rows rows = IdentityRows();
    for (const Letter& l : Letters) {
        const int i = l.win1250 - 128;
        rows[CodePageAscii][i] = static_cast<uint8_t>(l.base);
        if (l.latin1Lacks) rows[CodePageLatin1][i] = static_cast<uint8_t>(l.base);
        rows[CodePageLatin2][i] = l.latin2;
        if (l.czech) {
            rows[CodePageKamenicky][i] = l.kamenicky;
            rows[CodePageKoi8Cs][i] = l.koi8cs;
        }
        rows[CodePageCp852][i] = l.cp852;
        rows[CodePageMacCentralEurope][i] = l.macCe;
    }
    return rows;
}

// The code page's byte -> Windows-1250, for the Czech letters only.
constexpr Rows MakeBackward()
{
    Rows rows = IdentityRows();
    for (const Letter& l : Letters) {
        if (!l.czech) continue;
        rows[CodePageLatin2][l.latin2 - 128] = l.win1250;
        rows[CodePageKamenicky][l.kamenicky - 128] = l.win1250;
        rows[CodePageKoi8Cs][l.koi8cs - 128] = l.win1250;
        rows[CodePageCp852][l.cp852 - 128] = l.win1250;
        rows[CodePageMacCentralEurope][l.macCe - 128] = l.win1250;
    }
    return rows;
}

constexpr Rows Forward = MakeForward();
constexpr Rows Backward = MakeBackward();

// An iconv descriptor, closed with its owner.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (Ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return cd_; }

private:
    iconv_t cd_;
};

} // namespace

size_t SequenceLength(std::string_view text, size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    const size_t len = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead <= 0xF4 ? 4 : 1;
    if (pos + len > text.size()) return 1;
    for (size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    return len;
}

std::string ConvertCodePage(std::string_view text, uint8_t from, uint8_t to)
{
    if (from < 1 || from > 8 || to < 1 || to > 8 || from == to) return std::string(text);
    std::string out(text);
    for (char& c : out) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 128) c = static_cast<char>(Forward[to][Backward[from][b - 128] - 128]);
    }
    return out;
}

std::string Utf8ToWindows1250(std::string_view text)
{
    std::string out;
    Converter converter("WINDOWS-1250", "UTF-8");
    if (!converter.Ok()) {
        for (char c : text) out += static_cast<unsigned char>(c) < 128 ? c : '?';
        return out;
    }
    // One character at a time, so that a character without a code becomes one "?".
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = SequenceLength(text, pos);
        char in[4];
        char result[8];
        text.copy(in, len, pos);
        char* inPtr = in;
        char* outPtr = result;
        size_t inLeft = len, outLeft = sizeof result;
        if (iconv(converter.Get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft > 0) {
            iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr);
            out += '?';
        } else {
            out.append(result, static_cast<size_t>(outPtr - result));
        }
        pos += len;
    }
    return out;
}

} // namespace tidewell
