"""What the charset corpora of tests/fixtures/charsets share: the languages, each with its legacy
charsets and its country's domain; iconv of the C library, as the tests convert; the rules that
make a translated text plain text of a feed and keep it only where it goes into each of its
language's charsets and back unchanged; and the fixtures' format. Standard library only.
"""

import ctypes
import ctypes.util
import re
import unicodedata

W1252 = ["WINDOWS-1252"]
CE = ["WINDOWS-1250", "ISO-8859-2"]
BALTIC = ["WINDOWS-1257", "ISO-8859-13", "ISO-8859-4"]

# Code, folder under /usr/share/locale (and the code of Debian's Translation files), English name,
# legacy charsets (iconv's names), top-level domain of its country ("-" for none), why those
# charsets.
LANGUAGES = [
    ("fr", "fr", "French", ["WINDOWS-1252", "ISO-8859-15"], "fr", "windows-1252; ISO-8859-15 for its oe ligature"),
    ("de", "de", "German", W1252, "de", "windows-1252"),
    ("es", "es", "Spanish", W1252, "es", "windows-1252"),
    ("pt", "pt", "Portuguese", W1252, "pt", "windows-1252"),
    ("pt-BR", "pt_BR", "Portuguese (Brazil)", W1252, "br", "windows-1252"),
    ("it", "it", "Italian", W1252, "it", "windows-1252"),
    ("nl", "nl", "Dutch", W1252, "nl", "windows-1252"),
    ("da", "da", "Danish", W1252, "dk", "windows-1252"),
    ("nb", "nb", "Norwegian Bokmal", W1252, "no", "windows-1252"),
    ("nn", "nn", "Norwegian Nynorsk", W1252, "no", "windows-1252"),
    ("sv", "sv", "Swedish", W1252, "se", "windows-1252"),
    ("fi", "fi", "Finnish", ["WINDOWS-1252", "ISO-8859-15"], "fi",
     "windows-1252; ISO-8859-15 for its s and z with caron"),
    ("is", "is", "Icelandic", W1252, "is", "windows-1252"),
    ("ca", "ca", "Catalan", W1252, "cat", "windows-1252"),
    ("gl", "gl", "Galician", W1252, "es", "windows-1252"),
    ("eu", "eu", "Basque", W1252, "es", "windows-1252"),
    ("ast", "ast", "Asturian", W1252, "es",
     "windows-1252 (its h and l with dot below do not go in: those messages are left out)"),
    ("oc", "oc", "Occitan", W1252, "fr", "windows-1252"),
    ("ga", "ga", "Irish", W1252, "ie", "windows-1252"),
    ("af", "af", "Afrikaans", W1252, "za", "windows-1252"),
    ("sq", "sq", "Albanian", W1252, "al", "windows-1252"),
    ("wa", "wa", "Walloon", W1252, "be", "windows-1252"),
    ("cs", "cs", "Czech", CE, "cz", "windows-1250, ISO-8859-2"),
    ("sk", "sk", "Slovak", CE, "sk", "windows-1250, ISO-8859-2"),
    ("pl", "pl", "Polish", CE, "pl", "windows-1250, ISO-8859-2"),
    ("hu", "hu", "Hungarian", CE, "hu", "windows-1250, ISO-8859-2"),
    ("sl", "sl", "Slovenian", CE, "si", "windows-1250, ISO-8859-2"),
    ("hr", "hr", "Croatian", CE, "hr", "windows-1250, ISO-8859-2"),
    ("bs", "bs", "Bosnian", CE, "ba", "windows-1250, ISO-8859-2"),
    ("sr-Latn", "sr@latin", "Serbian (Latin)", CE, "rs", "windows-1250, ISO-8859-2"),
    ("ro", "ro", "Romanian", CE, "ro",
     "windows-1250, ISO-8859-2, with s and t with comma below written with cedilla as such text was; "
     "ISO-8859-16 writes them with the same bytes as other letters, so the text cannot tell it from these"),
    ("lt", "lt", "Lithuanian", BALTIC, "lt", "windows-1257, ISO-8859-13, ISO-8859-4"),
    ("lv", "lv", "Latvian", BALTIC, "lv", "windows-1257, ISO-8859-13, ISO-8859-4"),
    ("et", "et", "Estonian", ["WINDOWS-1257", "ISO-8859-13", "ISO-8859-15"], "ee",
     "windows-1257, ISO-8859-13; ISO-8859-15, the Western charset with its s and z with caron"),
    ("ru", "ru", "Russian", ["WINDOWS-1251", "KOI8-R", "ISO-8859-5", "IBM866", "MAC-CYRILLIC"], "ru",
     "windows-1251, KOI8-R, ISO-8859-5, IBM866 (DOS), MAC-CYRILLIC (x-mac-cyrillic)"),
    ("uk", "uk", "Ukrainian", ["WINDOWS-1251", "KOI8-U"], "ua", "windows-1251, KOI8-U"),
    ("be", "be", "Belarusian", ["WINDOWS-1251"], "by", "windows-1251"),
    ("bg", "bg", "Bulgarian", ["WINDOWS-1251", "ISO-8859-5"], "bg", "windows-1251, ISO-8859-5"),
    ("sr", "sr", "Serbian (Cyrillic)", ["WINDOWS-1251", "ISO-8859-5"], "rs", "windows-1251, ISO-8859-5"),
    ("mk", "mk", "Macedonian", ["WINDOWS-1251"], "mk", "windows-1251"),
    ("el", "el", "Greek", ["ISO-8859-7", "WINDOWS-1253"], "gr", "ISO-8859-7, windows-1253"),
    ("tr", "tr", "Turkish", ["WINDOWS-1254"], "tr", "windows-1254 (ISO-8859-9 writes its letters with the same bytes)"),
    ("he", "he", "Hebrew", ["WINDOWS-1255"], "il", "windows-1255, logical order"),
    ("ar", "ar", "Arabic", ["WINDOWS-1256", "ISO-8859-6"], "sa", "windows-1256, ISO-8859-6"),
    ("fa", "fa", "Persian", ["WINDOWS-1256"], "ir",
     "windows-1256, which has no Farsi yeh: written with the Arabic yeh as such text was"),
    ("th", "th", "Thai", ["WINDOWS-874"], "th", "windows-874 (TIS-620 writes its letters with the same bytes)"),
    ("vi", "vi", "Vietnamese", ["WINDOWS-1258"], "vn",
     "windows-1258, tone marks as combining marks where it has no precomposed letter"),
    ("eo", "eo", "Esperanto", ["ISO-8859-3"], "-", "ISO-8859-3; no country, so no domain"),
    ("mt", "mt", "Maltese", ["ISO-8859-3"], "mt",
     "ISO-8859-3; only iso-codes has Maltese: country and language names, descriptions of two words and more"),
    ("ja", "ja", "Japanese", ["SHIFT_JIS", "EUC-JP"], "jp", "Shift_JIS, EUC-JP"),
    ("zh-CN", "zh_CN", "Chinese (simplified)", ["GBK"], "cn",
     "GBK (GB2312 and its extension; gb18030 writes these with the same bytes)"),
    ("zh-TW", "zh_TW", "Chinese (traditional)", ["BIG5"], "tw", "Big5"),
    ("ko", "ko", "Korean", ["EUC-KR"], "kr", "EUC-KR"),
]

# Letters a language's legacy text wrote otherwise than its catalogs do now.
LEGACY_LETTERS = {
    "ro": {"\u0219": "\u015f", "\u0218": "\u015e", "\u021b": "\u0163", "\u021a": "\u0162"},
    "fa": {"\u06cc": "\u064a"},
}

# Scripts written without blanks between words: characters taken as one word.
CHARACTERS_PER_WORD = {"ja": 2, "zh-CN": 2, "zh-TW": 2, "th": 4}

# The converter a browser's decoder for the label of each charset is (the reader's label table):
# a message must read back through it too.
BROWSER_DECODER = {"SHIFT_JIS": "WINDOWS-31J", "EUC-KR": "CP949", "BIG5": "BIG5-HKSCS", "GBK": "GB18030"}

# What a language keeps: items of 3 feeds of 6, and titles of one-title feeds by their words;
# English, the items and titles its sign feeds are made of.
ITEMS = 18
ONE_TITLE_WORDS = [(1, 1), (1, 1), (2, 2), (2, 2), (3, 8), (3, 8), (3, 8), (3, 8)]
ENGLISH_ITEMS = 36
ENGLISH_TITLES = 32

# ---------------------------------------------------------------------------------------------
# iconv of the C library.

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                        ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
_libc.iconv_close.argtypes = [ctypes.c_void_p]
_FAILED = ctypes.c_size_t(-1).value


_descriptors = {}


def convert(data, source, target):
    """data converted by iconv, or None where a byte or character does not convert."""
    cd = _descriptors.get((source, target))
    if cd is None:
        cd = _libc.iconv_open(target.encode(), source.encode())
        if cd is None or cd == ctypes.c_void_p(-1).value:
            raise SystemExit(f"iconv knows no {source} to {target}")
        _descriptors[(source, target)] = cd
    # Back to the initial state, whatever the last conversion left.
    _libc.iconv(cd, None, None, None, None)
    inbuf = ctypes.create_string_buffer(data, len(data))
    size = len(data) * 4 + 16
    outbuf = ctypes.create_string_buffer(size)
    inp, inleft = ctypes.c_char_p(ctypes.addressof(inbuf)), ctypes.c_size_t(len(data))
    outp, outleft = ctypes.c_char_p(ctypes.addressof(outbuf)), ctypes.c_size_t(size)
    if _libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp), ctypes.byref(outleft)) == _FAILED:
        return None
    if _libc.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outleft)) == _FAILED:
        return None
    return outbuf.raw[:size - outleft.value]


def goes_into(text, charset):
    data = text.encode()
    written = convert(data, "UTF-8", charset)
    if written is None or convert(written, charset, "UTF-8") != data:
        return False
    decoder = BROWSER_DECODER.get(charset)
    return decoder is None or convert(written, decoder, "UTF-8") == data


# ---------------------------------------------------------------------------------------------
# Plain text.

# Directives of printf, Python, .NET and shells; markup; addresses and paths; what is no text.
NOT_TEXT = re.compile(r"%|\{|\}|\$|<|>|&|_|\\|=|\||@|://|www\.|(^|\s)[~.]?/\w|--|\[|\]|\*|#|\^|`")


def plain_text(text, language):
    """text as a feed would hold it, in the letters the language's legacy text wrote, or None
    where it is no plain text."""
    text = unicodedata.normalize("NFC", text)
    for modern, legacy in LEGACY_LETTERS.get(language, {}).items():
        text = text.replace(modern, legacy)
    if NOT_TEXT.search(text):
        return None
    if any(unicodedata.category(c) == "Cc" for c in text):
        return None
    # Every space, the no-break ones too, is a blank: the reader shows a no-break space as one.
    text = "".join(" " if unicodedata.category(c) == "Zs" else c for c in text)
    text = " ".join(text.split(" ")).strip()
    text = re.sub(" +", " ", text)
    if not any(c.isalpha() for c in text):
        return None
    return text


def words(text, language):
    per = CHARACTERS_PER_WORD.get(language)
    if per is None:
        return len(text.split())
    count = 0
    for chunk in text.split():
        letters = sum(1 for c in chunk if unicodedata.category(c)[0] in "LN" and unicodedata.category(c) != "Mn")
        count += max(1, round(letters / per)) if letters else 0
    return count


def has_letter_past_ascii(text):
    return any(ord(c) > 127 and c.isalpha() for c in text)


def pick(pool, used, accept, count):
    chosen = []
    for text in pool:
        if len(chosen) == count:
            break
        if text not in used and accept(text):
            chosen.append(text)
            used.add(text)
    return chosen


# ---------------------------------------------------------------------------------------------
# The fixtures' format.

def language_block(code, name, charsets, domain, items, titles):
    """A language's lines: the language, its items (title, description), its one-title texts."""
    lines = [f"language | {code} | {name} | {' '.join(charsets)} | {domain}"]
    lines += [f"item | {title} | {description}" for title, description in items]
    lines += [f"title | {text}" for text in titles]
    return "\n".join(lines)
