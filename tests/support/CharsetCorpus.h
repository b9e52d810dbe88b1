// The texts of fixtures/charsets/undeclared-texts.txt, each written by iconv in every legacy
// charset it is listed with, and what a reading of such bytes gives back.
#pragma once

#include <cerrno>
#include <fstream>
#include <iconv.h>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::test_support {

struct CorpusText {
    std::string Language;
    std::string Charset;  // iconv's name
    std::string Text;     // UTF-8
    std::string Bytes;    // the text in the charset
};

// The bytes in to converted by iconv; nothing when a byte or character does not convert.
inline std::optional<std::string> Converted(std::string_view in, const std::string& from, const std::string& to)
{
    const iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

// Every text of the corpus file in every charset it is listed with. A text that does not convert
// into its charset, or does not come back from it whole, is a fault of the corpus: it throws.
inline std::vector<CorpusText> ReadCharsetCorpus(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<CorpusText> corpus;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t first = line.find(" | ");
        const size_t second = first == std::string::npos ? first : line.find(" | ", first + 3);
        if (second == std::string::npos) throw std::runtime_error("corpus line without three parts: " + line);
        const std::string language = line.substr(0, first);
        const std::string text = line.substr(second + 3);
        std::istringstream charsets(line.substr(first + 3, second - first - 3));
        for (std::string charset; charsets >> charset;) {
            const auto bytes = Converted(text, "UTF-8", charset);
            if (!bytes || Converted(*bytes, charset, "UTF-8") != text)
                throw std::runtime_error(language + " does not go into " + charset + " and back");
            corpus.push_back({language, charset, text, *bytes});
        }
    }
    return corpus;
}

#ifdef TIDEWELL_FIXTURES
// The corpus of fixtures/charsets/undeclared-texts.txt, read once.
inline const std::vector<CorpusText>& Corpus()
{
    static const std::vector<CorpusText> corpus = ReadCharsetCorpus(TIDEWELL_FIXTURES "/charsets/undeclared-texts.txt");
    return corpus;
}
#endif

// A feed that names no charset around one item's title.
inline std::string UndeclaredFeed(std::string_view title)
{
    return std::string("<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>News</title>"
                       "<link>http://example.com/</link>\n<item><title>") +
           std::string(title) + "</title><link>http://example.com/1</link></item>\n</channel></rss>\n";
}

} // namespace tidewell::test_support
