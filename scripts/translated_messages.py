#!/usr/bin/env python3
"""Writes tests/fixtures/charsets/translated-messages.txt: translated messages of free software,
as Debian installs their catalogs under /usr/share/locale, cleaned into plain text and kept per
language where they go into each of the language's legacy charsets and back unchanged.

The fixture is checked in; run this only to make it anew (same packages, same file):
    python3 scripts/translated_messages.py [output]
Needs the packages of SOURCES installed. Standard library only; conversions go through the C
library's iconv, as the tests' do.
"""

import ctypes
import ctypes.util
import hashlib
import os
import re
import struct
import subprocess
import sys
import unicodedata

LOCALE_DIR = "/usr/share/locale"
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "charsets",
                      "translated-messages.txt")

# Debian package, its catalogs, the licence its copyright file gives for the whole.
SOURCES = [
    ("libglib2.0-data", ["glib20"], "LGPL-2.1+"),
    ("libgtk2.0-common", ["gtk20", "gtk20-properties"], "LGPL-2+"),
    ("libgtk-3-common", ["gtk30", "gtk30-properties"], "LGPL-2+ and LGPL-2.1+ and Expat"),
    ("libgdk-pixbuf2.0-common", ["gdk-pixbuf"], "LGPL-2+ and LGPL-2.1+ and CC0-1.0"),
    ("at-spi2-common", ["at-spi2-core"], "LGPL-2+"),
    ("gsettings-desktop-schemas", ["gsettings-desktop-schemas"], "LGPL-2.1+"),
    ("shared-mime-info", ["shared-mime-info"], "GPL-2+"),
    ("libpam-runtime", ["Linux-PAM"], "BSD-3-clause or GPL"),
    ("xdg-user-dirs", ["xdg-user-dirs"], "GPL-2+"),
]
# Country and language names, only for a language the catalogs above do not hold (Maltese).
NAMES_SOURCE = ("iso-codes", ["iso_3166", "iso_639"], "LGPL-2.1+")

W1252 = ["WINDOWS-1252"]
CE = ["WINDOWS-1250", "ISO-8859-2"]
BALTIC = ["WINDOWS-1257", "ISO-8859-13", "ISO-8859-4"]

# Code, folder under /usr/share/locale, English name, legacy charsets (iconv's names), top-level
# domain of its country ("-" for none), why those charsets.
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

# What a language keeps: items of 3 feeds of 6, and titles of one-title feeds by their words.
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
# Catalogs.

def read_mo(path):
    """(context, msgid, msgstr) of each entry of one message form, the header left out."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic == 0x950412DE else ">"
    if struct.unpack(order + "I", data[:4])[0] != 0x950412DE:
        raise SystemExit(f"{path}: not a message catalog")
    count, ids, strs = struct.unpack(order + "3I", data[8:20])
    entries = []
    for i in range(count):
        idlen, idoff = struct.unpack(order + "2I", data[ids + 8 * i:ids + 8 * i + 8])
        strlen, stroff = struct.unpack(order + "2I", data[strs + 8 * i:strs + 8 * i + 8])
        msgid = data[idoff:idoff + idlen]
        msgstr = data[stroff:stroff + strlen]
        if not msgid or b"\0" in msgid or b"\0" in msgstr:  # header, plural forms
            continue
        context = b""
        if b"\x04" in msgid:
            context, msgid = msgid.split(b"\x04", 1)
        try:
            entries.append((context.decode(), msgid.decode(), msgstr.decode()))
        except UnicodeDecodeError:
            continue
    return entries


def catalogs(folder, sources):
    for package, domains, _ in sources:
        for domain in domains:
            path = os.path.join(LOCALE_DIR, folder, "LC_MESSAGES", domain + ".mo")
            if os.path.exists(path):
                for context, msgid, msgstr in read_mo(path):
                    yield domain, context, msgid, msgstr


# ---------------------------------------------------------------------------------------------
# Cleaning.

MNEMONIC_IN_PARENTHESES = re.compile(r"\s*\(_[A-Za-z0-9]\)")
MNEMONIC = re.compile(r"[_&](?=\w)")
# Directives of printf, Python, .NET and shells; markup; addresses and paths; what is no text.
NOT_TEXT = re.compile(r"%|\{|\}|\$|<|>|&|_|\\|=|\||@|://|www\.|(^|\s)[~.]?/\w|--|\[|\]|\*|#|\^|`")


def clean(text, language):
    """The message as a feed would hold it, or None where it is no plain text of one line."""
    if "\n" in text or "\r" in text:
        return None
    text = MNEMONIC_IN_PARENTHESES.sub("", text)
    # One mnemonic at most; a message with more underscores is an identifier.
    text = MNEMONIC.sub("", text, count=1)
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


def key(domain, context, msgid):
    return hashlib.sha1(f"{domain}\x04{context}\x04{msgid}".encode()).hexdigest()


# ---------------------------------------------------------------------------------------------
# Selection.

def candidates(folder, language, charsets, sources):
    """Cleaned messages that go into every charset, each once, in the order of their keys."""
    found = {}
    for domain, context, msgid, msgstr in catalogs(folder, sources):
        if msgstr == msgid:
            continue
        text = clean(msgstr, language)
        if text is None or not all(goes_into(text, charset) for charset in charsets):
            continue
        k = key(domain, context, msgid)
        if text not in found or k < found[text]:
            found[text] = k
    return [text for text, _ in sorted(found.items(), key=lambda kv: kv[1])]


def pick(pool, used, accept, count):
    chosen = []
    for text in pool:
        if len(chosen) == count:
            break
        if text not in used and accept(text):
            chosen.append(text)
            used.add(text)
    return chosen


def select(pool, language, english=False):
    """Items (title, description) and one-title texts, or a reason why there are not enough."""
    used = set()
    marked = (lambda t: True) if english else has_letter_past_ascii
    items = ENGLISH_ITEMS if english else ITEMS
    titles = pick(pool, used, lambda t: 2 <= words(t, language) <= 10 and marked(t), items)
    # Descriptions are the longer messages: the longest band that gives enough.
    descriptions = []
    for shortest in (8, 6, 4, 2):
        trial = pick(pool, set(used), lambda t: shortest <= words(t, language) <= 60 and len(t) <= 400, items)
        if len(trial) == items:
            descriptions = pick(pool, used, lambda t: shortest <= words(t, language) <= 60 and len(t) <= 400, items)
            break
    if english:
        one = pick(pool, used, lambda t: 3 <= words(t, language) <= 8, ENGLISH_TITLES)
        if len(one) < ENGLISH_TITLES:
            return None, "one-title texts"
    else:
        one = []
        for low, high in ONE_TITLE_WORDS:
            got = pick(pool, used, lambda t: low <= words(t, language) <= high and marked(t), 1)
            if not got:
                return None, f"titles of {low} words" if low == high else f"titles of {low}-{high} words"
            one += got
    if len(titles) < items:
        return None, "titles"
    if len(descriptions) < items:
        return None, "descriptions"
    return (list(zip(titles, descriptions)), one), None


# ---------------------------------------------------------------------------------------------

def version(package):
    try:
        return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        raise SystemExit(f"{package} is not installed: apt-get install {package}")


HEADER = """\
# Translated messages of free software, made by scripts/translated_messages.py from the message
# catalogs (.mo) Debian 12 installs under /usr/share/locale. Nobody here wrote them: they measure
# how the reader reads text that names no charset. Sources (Debian package, version, licence):
{sources}
#
# Messages are the translations of translated entries (catalogs hold no fuzzy ones), cleaned into
# plain text as a feed holds it: mnemonics dropped ("_File", "(_F)"); messages with format
# directives, markup, "&", addresses, paths, control characters or line breaks left out, and
# those that only copy the English; every space, no-break ones too, a blank (the reader shows a
# no-break space as a blank), blanks collapsed; canonical composition (NFC). A message is kept
# only where it goes into every charset listed for its language and back unchanged (iconv), and
# reads the same through the converter browsers' label names (Shift_JIS as windows-31J, EUC-KR as
# CP949, Big5 as Big5-HKSCS, GBK as gb18030).
# Per language, in the order of a hash of each message's domain, context and source text (so a
# run gives the same file): 18 items of 3 feeds of 6, each a title of 2-10 words and a
# description from the longest band of at least 8 (else 6, 4, 2) and at most 60 words; then 8
# titles of one-title feeds (two of one word, two of two, four of 3-8). Every title holds a
# letter past ASCII. Japanese, Chinese and Thai, written without blanks, count a word as two
# characters (Thai four).
#
# Format, fields parted by " | ":
#   language | code | English name | legacy charsets, iconv's names | top-level domain ("-": none)
#   item | title | description        (18: feed 1 items 1-6, feed 2, feed 3)
#   title | text                      (8 one-title feeds)
# Last, "language | en | English | WINDOWS-1252 | -" with English source texts (the msgids):
# {english_items} items and {english_titles} titles of 3-8 words, ASCII only.
#
# Charsets, as each language's legacy web text was written:
{choices}
# ISO-8859-1 is listed nowhere: the reader reads it as windows-1252, whose bytes it shares for
# these texts.
{left_out}"""


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else OUTPUT
    sources_lines = []
    for package, domains, licence in SOURCES + [NAMES_SOURCE]:
        sources_lines.append(f"#   {package} {version(package)}, {licence} ({', '.join(domains)})")
    blocks = []
    choices = []
    left_out = []
    for code, folder, name, charsets, tld, why in LANGUAGES:
        pool = candidates(folder, code, charsets, SOURCES)
        chosen, missing = select(pool, code)
        if chosen is None:
            pool = candidates(folder, code, charsets, [NAMES_SOURCE])
            chosen, _ = select(pool, code)
        if chosen is None:
            print(f"{code}: not enough messages ({missing}); left out", file=sys.stderr)
            reason = (f"{missing} with a letter past ASCII" if missing.startswith("titles of")
                      else f"messages for {missing}")
            left_out.append(f"# {name} is left out: its catalogs give too few {reason}.\n")
            continue
        items, one = chosen
        choices.append(f"#   {name}: {why}.")
        lines = [f"language | {code} | {name} | {' '.join(charsets)} | {tld}"]
        lines += [f"item | {title} | {description}" for title, description in items]
        lines += [f"title | {text}" for text in one]
        blocks.append("\n".join(lines))
    english = [text for text in sorted_english() if text.isascii()]
    chosen, missing = select(english, "en", english=True)
    if chosen is None:
        raise SystemExit(f"English: not enough messages ({missing})")
    items, one = chosen
    lines = ["language | en | English | WINDOWS-1252 | -"]
    lines += [f"item | {title} | {description}" for title, description in items]
    lines += [f"title | {text}" for text in one]
    blocks.append("\n".join(lines))
    with open(output, "w", encoding="utf-8") as f:
        f.write(HEADER.format(sources="\n".join(sources_lines), choices="\n".join(choices),
                              english_items=ENGLISH_ITEMS, english_titles=ENGLISH_TITLES,
                              left_out="".join(left_out)))
        f.write("\n" + "\n\n".join(blocks) + "\n")
    print(f"{len(blocks) - 1} languages and English written to {output}", file=sys.stderr)


def sorted_english():
    """The English source texts of the catalogs, cleaned, in the order of their keys."""
    found = {}
    for domain, context, msgid, _ in catalogs("de", SOURCES):
        text = clean(msgid, "en")
        if text is None:
            continue
        k = key(domain, context, msgid)
        if text not in found or k < found[text]:
            found[text] = k
    return [text for text, _ in sorted(found.items(), key=lambda kv: kv[1])]


if __name__ == "__main__":
    main()
