#!/usr/bin/env python3
"""Writes tests/fixtures/charsets/translated-messages.txt: translated messages of free software,
as Debian installs their catalogs under /usr/share/locale, cleaned into plain text and kept per
language where they go into each of the language's legacy charsets and back unchanged.

The fixture is checked in; run this only to make it anew (same packages, same file):
    python3 scripts/translated_messages.py [output]
Needs the packages of SOURCES installed. Standard library only; the languages, conversions and
cleaning are those of scripts/charset_corpus.py.
"""

import hashlib
import os
import re
import struct
import subprocess
import sys

from charset_corpus import (ENGLISH_ITEMS, ENGLISH_TITLES, ITEMS, LANGUAGES, ONE_TITLE_WORDS, goes_into,
                            has_letter_past_ascii, language_block, pick, plain_text, words)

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


def clean(text, language):
    """The message as a feed would hold it, or None where it is no plain text of one line."""
    if "\n" in text or "\r" in text:
        return None
    text = MNEMONIC_IN_PARENTHESES.sub("", text)
    # One mnemonic at most; a message with more underscores is an identifier.
    text = MNEMONIC.sub("", text, count=1)
    return plain_text(text, language)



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
        blocks.append(language_block(code, name, charsets, tld, items, one))
    english = [text for text in sorted_english() if text.isascii()]
    chosen, missing = select(english, "en", english=True)
    if chosen is None:
        raise SystemExit(f"English: not enough messages ({missing})")
    items, one = chosen
    blocks.append(language_block("en", "English", ["WINDOWS-1252"], "-", items, one))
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
