#!/usr/bin/env python3
"""Writes tests/fixtures/charsets/package-descriptions.txt: Debian's translated package
descriptions, the Translation files apt fetches for the languages it is set to
(Acquire::Languages), cleaned into plain text and kept per language where they go into each of the
language's legacy charsets and back unchanged. A second kind of prose beside the translated
messages of tests/fixtures/charsets/translated-messages.txt: whole sentences about programs.

The fixture is checked in; run this only to make it anew:
    python3 scripts/package_descriptions.py [output]
It downloads bookworm's Release file and the Translation files of every language of
scripts/charset_corpus.py that has one (about 25 MB), and checks each against the Release file's
SHA256. The same Release gives the same file. Standard library only; the languages, conversions
and cleaning are those of scripts/charset_corpus.py.
"""

import bz2
import hashlib
import lzma
import os
import sys
import unicodedata
import urllib.request

from charset_corpus import (ENGLISH_ITEMS, ENGLISH_TITLES, ITEMS, LANGUAGES, goes_into, has_letter_past_ascii,
                            language_block, pick, plain_text, words)

DIST = "http://deb.debian.org/debian/dists/bookworm/"
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "charsets",
                      "package-descriptions.txt")

# Titles of the one-title feeds by their words: short descriptions are seldom of one word.
ONE_TITLE_WORDS = [(2, 3), (2, 3), (3, 4), (3, 4), (4, 8), (4, 8), (4, 8), (4, 8)]
# A description: the long description's first paragraph, of this many words and characters at most
# (as the translated messages' descriptions) and of this many words at least.
DESCRIPTION_WORDS = (8, 60)
DESCRIPTION_LENGTH = 400
# Languages written without blanks between words: a line break inside a paragraph is no blank.
WITHOUT_BLANKS = {"ja", "zh-CN", "zh-TW"}


def fetch(url):
    with urllib.request.urlopen(url, timeout=120) as answer:
        return answer.read()


def read_release():
    """The Release file's date and the SHA256 and size of each file it lists."""
    text = fetch(DIST + "Release").decode()
    date = ""
    files = {}
    in_sha256 = False
    for line in text.splitlines():
        if line.startswith("Date: "):
            date = line[6:]
        if not line.startswith(" "):
            in_sha256 = line == "SHA256:"
        elif in_sha256:
            digest, size, path = line.split()
            files[path] = (digest, int(size))
    if not date or not files:
        raise SystemExit("the Release file holds no date or no SHA256 list")
    return date, files


def translation(code, files):
    """The text of main's Translation file for a Debian language code, its path and digest, or
    None where bookworm has none. Translation-en comes in xz alone, the others in bzip2."""
    for suffix, unpack in ((".bz2", bz2.decompress), (".xz", lzma.decompress)):
        path = f"main/i18n/Translation-{code}{suffix}"
        if path in files:
            data = fetch(DIST + path)
            digest = hashlib.sha256(data).hexdigest()
            if digest != files[path][0]:
                raise SystemExit(f"{path}: SHA256 {digest}, the Release file says {files[path][0]}")
            return unpack(data).decode("utf-8"), path, digest
    return None


def entries(text):
    """(package, Description-md5, short description, lines of the long description) of each entry."""
    for stanza in text.split("\n\n"):
        package = md5 = short = None
        long_lines = []
        in_description = False
        for line in stanza.split("\n"):
            if line.startswith(" ") and in_description:
                long_lines.append(line)
                continue
            in_description = False
            name, _, value = line.partition(": ")
            if name == "Package":
                package = value
            elif name == "Description-md5":
                md5 = value
            elif name.startswith("Description-"):
                short = value
                in_description = True
        if package and short is not None:
            yield package, md5 or "", short, long_lines


def wide(c):
    return unicodedata.east_asian_width(c) in "WF"


def first_paragraph(long_lines, language):
    """The long description's first paragraph as one line, or None where it is no running text: a
    line shown as written (two blanks), a list, or a word broken over two lines that cannot be
    told from two words (Korean's lines are cut inside words and at blanks alike)."""
    text = ""
    for line in long_lines:
        if line == " .":
            break
        line = line[1:]
        if line.startswith(" ") or line[:2] in ("- ", "* ", "+ ", "\u2022 "):
            return None
        if not text:
            text = line
        elif wide(text[-1]) and wide(line[0]):
            if language not in WITHOUT_BLANKS:
                return None
            text += line
        else:
            text += " " + line
    return text or None


def key(package, md5):
    return hashlib.sha1(f"{package}\x04{md5}".encode()).hexdigest()


def candidates(text, language, charsets):
    """(title, description or None) of each package whose short description is plain text that
    goes into every charset, in the order of their keys, each title once."""
    found = {}
    for package, md5, short, long_lines in entries(text):
        title = plain_text(short, language)
        if title is None or not all(goes_into(title, charset) for charset in charsets):
            continue
        paragraph = first_paragraph(long_lines, language)
        description = paragraph and plain_text(paragraph, language)
        if description is not None and not all(goes_into(description, charset) for charset in charsets):
            description = None
        k = key(package, md5)
        if title not in found or k < found[title][0]:
            found[title] = (k, description)
    return [(title, description) for title, (_, description) in sorted(found.items(), key=lambda kv: kv[1][0])]


def select(pool, language, english=False):
    """Items (title, description of the same package) and one-title texts, or why there are not
    enough."""
    marked = (lambda t: True) if english else has_letter_past_ascii
    count = ENGLISH_ITEMS if english else ITEMS
    low, high = DESCRIPTION_WORDS
    used = set()
    items = []
    for title, description in pool:
        if len(items) == count:
            break
        if (description is not None and title not in used and description not in used
                and 2 <= words(title, language) <= 10 and marked(title)
                and low <= words(description, language) <= high and len(description) <= DESCRIPTION_LENGTH):
            items.append((title, description))
            used.update((title, description))
    if len(items) < count:
        return None, "items"
    titles = [title for title, _ in pool]
    if english:
        one = pick(titles, used, lambda t: 3 <= words(t, language) <= 8, ENGLISH_TITLES)
        if len(one) < ENGLISH_TITLES:
            return None, "one-title texts"
        return (items, one), None
    one = []
    for low, high in ONE_TITLE_WORDS:
        got = pick(titles, used, lambda t: low <= words(t, language) <= high and marked(t), 1)
        if not got:
            return None, f"titles of {low}-{high} words"
        one += got
    return (items, one), None


HEADER = """\
# Debian's translated package descriptions, made by scripts/package_descriptions.py from the
# Translation files of Debian 12 (bookworm), main, as apt fetches them for the languages it is set
# to, checked against the SHA256 of bookworm's Release file dated {date}:
#   {dist}main/i18n/Translation-<code>.bz2
#   ({dist}main/i18n/Translation-en.xz for English)
# Nobody here wrote them: they measure how the reader reads text that names no charset.
#
# Licence: each English description comes with its package (debian/control) and is under that
# package's licence, which differs from package to package; every package of main is free
# software by the Debian Free Software Guidelines. The translations are made by volunteers of the
# Debian Description Translation Project (DDTP) and shipped in Debian's archive beside the
# packages; neither the Translation files nor the Release file name a licence for them. Only
# short excerpts are kept here, as test data.
#
# Files (path, SHA256, packages):
{files}
#
# A package's short description is an item's title, the first paragraph of its long description
# the item's description: lines joined with a blank (none between Japanese or Chinese
# characters); a paragraph with lines shown as written, a list, or a Korean word broken over two
# lines is left out. Text is cleaned as scripts/charset_corpus.py cleans the translated messages:
# texts with format directives, markup, "&", addresses, paths or control characters left out;
# every space a blank, blanks collapsed; canonical composition (NFC). A package is kept only where
# its texts go into every charset listed for its language and back unchanged (iconv), and read
# the same through the converter browsers' label names.
# Per language, in the order of a hash of each package's name and Description-md5 (so a run over
# the same files gives the same file), each short description once: 18 items of 3 feeds of 6,
# each a title of 2-10 words and a description of {low}-{high} words and at most {length} characters;
# then 8 titles of one-title feeds of other packages (two of 2-3 words, two of 3-4, four of
# 4-8). Every title holds a letter past ASCII. Japanese and Chinese count a word as two
# characters.
#
# Format, fields parted by " | ", as translated-messages.txt:
#   language | code | English name | legacy charsets, iconv's names | top-level domain ("-": none)
#   item | title | description        (18: feed 1 items 1-6, feed 2, feed 3)
#   title | text                      (8 one-title feeds)
# Last, "language | en | English | WINDOWS-1252 | -" from Translation-en: {english_items} items
# and {english_titles} titles of 3-8 words, ASCII only.
# Each language's charsets are those of translated-messages.txt.
{left_out}"""


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else OUTPUT
    date, files = read_release()
    file_lines = []
    blocks = []
    without = []
    too_few = []
    for code, folder, name, charsets, tld, _ in LANGUAGES + [("en", "en", "English", ["WINDOWS-1252"], "-", "")]:
        found = translation(folder, files)
        if found is None:
            without.append(name)
            continue
        text, path, digest = found
        pool = candidates(text, code, charsets)
        file_lines.append(f"#   {path} {digest} {sum(1 for _ in entries(text))}")
        if code == "en":
            chosen, missing = select([(t, d) for t, d in pool if t.isascii() and (d is None or d.isascii())], code,
                                     english=True)
            if chosen is None:
                raise SystemExit(f"English: not enough descriptions ({missing})")
        else:
            chosen, missing = select(pool, code)
            if chosen is None:
                print(f"{code}: not enough descriptions ({missing}); left out", file=sys.stderr)
                too_few.append(f"{name} ({missing})")
                continue
        blocks.append(language_block(code, name, charsets, tld, *chosen))
    with open(output, "w", encoding="utf-8") as f:
        f.write(HEADER.format(dist=DIST, date=date, files="\n".join(file_lines), low=DESCRIPTION_WORDS[0],
                              high=DESCRIPTION_WORDS[1], length=DESCRIPTION_LENGTH, english_items=ENGLISH_ITEMS,
                              english_titles=ENGLISH_TITLES,
                              left_out=wrapped("# Bookworm has no Translation file of ", ", ".join(without) + ".") +
                              wrapped("# Left out for too few descriptions: ", ", ".join(too_few) + ".")))
        f.write("\n" + "\n\n".join(blocks) + "\n")
    print(f"{len(blocks) - 1} languages and English written to {output}", file=sys.stderr)


def wrapped(first, text, width=100):
    """text as comment lines of at most width characters, the first opening with first."""
    lines = []
    line = first
    for word in text.split(" "):
        if len(line) + len(word) + 1 > width and line.strip("# "):
            lines.append(line.rstrip())
            line = "#   "
        line += word + " "
    lines.append(line.rstrip())
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    main()
