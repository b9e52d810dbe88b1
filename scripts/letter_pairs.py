#!/usr/bin/env python3
"""Counts how each language written in a legacy single-byte charset pairs its letters, over the
word forms of its spelling dictionary or a word list of its real text, and writes
reader/LetterPairs_tables.cpp.

    python3 scripts/letter_pairs.py [-j JOBS] [--only cs,ru] [--output FILE]

Its sources (LANGUAGES below): Debian's hunspell, myspell and aspell dictionaries; a hunspell
dictionary of the npm registry where Debian has none (fetched with `npm pack` at the version named,
kept in ~/.cache/tidewell-letter-pairs); the word list Debian's tesseract-ocr-<lang> carries in its
traineddata, words of real text without affixes (unpacked with tesseract-ocr's combine_tessdata and
dawg2wordlist); the forms of Apertium's morphological analyser of a language (listed with
lttoolbox's lt-print). Run as root it installs the Debian packages it reads with apt-get; otherwise
they must be installed already. Affixes are expanded here (hunspell's PFX/SFX rules; aspell's own
`aspell expand`), at most MAX_FORMS_PER_ENTRY forms of an entry (a word of a list, a lemma of an
analyser) and about MAX_FORMS distinct words of a language, its entries sampled evenly where it has
more. The same packages give the same tables. Standard library only.

What is counted, over the distinct words of a language's forms (NFC, lower-cased, Turkish "I"
as "ı", split at every character that is neither a letter nor a combining mark; words holding a
letter of another script left out):
- each letter's occurrences. The alphabet is the letters of its script that the source writes
  outside names, in an entry or a form written in small letters (MIN_SMALL_WORDS), ASCII a-z
  always for a Latin one; words holding any other letter are left out;
- each pair of consecutive letters, and of a word's edge with its first and its last letter;
- its one-letter words: the source's entries of one small letter, and the forms of one letter
  its longer entries make, less letter names (see letter_names). Where the dictionary lists its
  alphabet letter by letter, the one-letter words of tesseract's list of the language's real text
  are added (ONE_LETTER_LISTS): those names would hide Italian "è".
"""

import argparse
import json
import math
import multiprocessing
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import unicodedata

HUNSPELL_DIR = "/usr/share/hunspell"
NPM_CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                         "tidewell-letter-pairs")

# code, English name, script, package, source: a Debian package and a hunspell file name in
# /usr/share/hunspell, aspell:<lang>, tesseract:<lang> or apertium:<analyser file of the package>;
# or npm:<name>@<version> and the hunspell file name in it. A hunspell dictionary is taken first,
# then myspell's (hunspell's format too), aspell's, npm's; then a word list of real text.
LANGUAGES = [
    ("af", "Afrikaans", "Latin", "hunspell-af", "af_ZA"),
    ("an", "Aragonese", "Latin", "hunspell-an", "an_ES"),
    ("ar", "Arabic", "Arabic", "hunspell-ar", "ar"),
    ("ast", "Asturian", "Latin", "apertium-spa-ast", "apertium:ast-spa.automorf.bin"),
    ("be", "Belarusian", "Cyrillic", "hunspell-be", "be_BY"),
    ("bg", "Bulgarian", "Cyrillic", "hunspell-bg", "bg_BG"),
    ("br", "Breton", "Latin", "hunspell-br", "br_FR"),
    ("bs", "Bosnian", "Latin", "hunspell-bs", "bs_BA"),
    ("ca", "Catalan", "Latin", "hunspell-ca", "ca"),
    ("cs", "Czech", "Latin", "hunspell-cs", "cs_CZ"),
    ("cy", "Welsh", "Latin", "aspell-cy", "aspell:cy"),
    ("da", "Danish", "Latin", "hunspell-da", "da_DK"),
    ("de", "German", "Latin", "hunspell-de-de", "de_DE"),
    ("el", "Greek", "Greek", "hunspell-el", "el_GR"),
    ("en", "English", "Latin", "hunspell-en-gb", "en_GB"),
    ("eo", "Esperanto", "Latin", "myspell-eo", "eo"),
    ("es", "Spanish", "Latin", "hunspell-es", "es_ES"),
    ("et", "Estonian", "Latin", "myspell-et", "et_EE"),
    ("eu", "Basque", "Latin", "hunspell-eu", "eu"),
    ("fa", "Persian", "Arabic", "myspell-fa", "fa_IR"),
    ("fi", "Finnish", "Latin", "tesseract-ocr-fin", "tesseract:fin"),
    ("fo", "Faroese", "Latin", "myspell-fo", "fo"),
    ("fr", "French", "Latin", "hunspell-fr-classical", "fr"),
    ("ga", "Irish", "Latin", "myspell-ga", "ga_IE"),
    ("gd", "Scottish Gaelic", "Latin", "hunspell-gd", "gd_GB"),
    ("gl", "Galician", "Latin", "hunspell-gl", "gl_ES"),
    ("gv", "Manx", "Latin", "myspell-gv", "gv_GB"),
    ("he", "Hebrew", "Hebrew", "hunspell-he", "he_IL"),
    ("hr", "Croatian", "Latin", "hunspell-hr", "hr_HR"),
    ("hsb", "Upper Sorbian", "Latin", "aspell-hsb", "aspell:hsb"),
    ("hu", "Hungarian", "Latin", "hunspell-hu", "hu_HU"),
    ("id", "Indonesian", "Latin", "hunspell-id", "id_ID"),
    ("is", "Icelandic", "Latin", "hunspell-is", "is_IS"),
    ("it", "Italian", "Latin", "hunspell-it", "it_IT"),
    ("kk", "Kazakh", "Cyrillic", "hunspell-kk", "kk_KZ"),
    ("ku", "Kurdish", "Latin", "hunspell-kmr", "kmr_Latn"),
    ("lb", "Luxembourgish", "Latin", "npm:dictionary-lb@3.2.2", "index"),
    ("lt", "Lithuanian", "Latin", "hunspell-lt", "lt_LT"),
    ("lv", "Latvian", "Latin", "hunspell-lv", "lv_LV"),
    ("mk", "Macedonian", "Cyrillic", "npm:dictionary-mk@2.0.0", "index"),
    ("mn", "Mongolian", "Cyrillic", "hunspell-mn", "mn_MN"),
    ("mt", "Maltese", "Latin", "tesseract-ocr-mlt", "tesseract:mlt"),
    ("nb", "Norwegian Bokmål", "Latin", "hunspell-no", "nb_NO"),
    ("nl", "Dutch", "Latin", "hunspell-nl", "nl"),
    ("nn", "Norwegian Nynorsk", "Latin", "hunspell-no", "nn_NO"),
    ("oc", "Occitan", "Latin", "hunspell-oc", "oc_FR"),
    ("pl", "Polish", "Latin", "hunspell-pl", "pl_PL"),
    ("pt", "Portuguese", "Latin", "hunspell-pt-pt", "pt_PT"),
    ("ro", "Romanian", "Latin", "hunspell-ro", "ro_RO"),
    ("ru", "Russian", "Cyrillic", "hunspell-ru", "ru_RU"),
    ("sk", "Slovak", "Latin", "hunspell-sk", "sk_SK"),
    ("sl", "Slovenian", "Latin", "hunspell-sl", "sl_SI"),
    ("sq", "Albanian", "Latin", "myspell-sq", "sq_AL"),
    ("sr", "Serbian", "Cyrillic", "hunspell-sr", "sr_RS"),
    ("sr-Latn", "Serbian (Latin)", "Latin", "hunspell-sr", "sr_Latn_RS"),
    ("sv", "Swedish", "Latin", "hunspell-sv", "sv_SE"),
    ("sw", "Swahili", "Latin", "hunspell-sw", "sw_TZ"),
    ("th", "Thai", "Thai", "hunspell-th", "th_TH"),
    ("tl", "Tagalog", "Latin", "myspell-tl", "tl"),
    ("tr", "Turkish", "Latin", "hunspell-tr", "tr_TR"),
    ("uk", "Ukrainian", "Cyrillic", "hunspell-uk", "uk_UA"),
    ("uz-Cyrl", "Uzbek (Cyrillic)", "Cyrillic", "hunspell-uz", "uz_UZ"),
    ("vi", "Vietnamese", "Latin", "hunspell-vi", "vi_VN"),
]

# Tesseract's word lists of the languages whose dictionaries list their alphabet letter by letter,
# for their one-letter words (Aragonese has none).
ONE_LETTER_LISTS = {
    "af": "afr", "ar": "ara", "be": "bel", "br": "bre", "da": "dan", "de": "deu", "el": "ell",
    "en": "eng", "eu": "eus", "fr": "fra", "gl": "glg", "hr": "hrv", "hu": "hun", "it": "ita",
    "mk": "mkd", "nl": "nld", "pl": "pol", "sk": "slk", "sv": "swe",
}
# The programs that read the sources: aspell, tesseract-ocr's tools, lttoolbox's lt-print.
TOOLS = ["aspell", "tesseract-ocr", "lttoolbox-dev"]

# ICU's UScriptCode of each script, and the word Unicode's names of its letters and marks begin with.
SCRIPTS = {
    "Latin": ("USCRIPT_LATIN", "LATIN"),
    "Cyrillic": ("USCRIPT_CYRILLIC", "CYRILLIC"),
    "Greek": ("USCRIPT_GREEK", "GREEK"),
    "Hebrew": ("USCRIPT_HEBREW", "HEBREW"),
    "Arabic": ("USCRIPT_ARABIC", "ARABIC"),
    "Thai": ("USCRIPT_THAI", "THAI"),
}

MAX_FORMS = 400_000        # distinct words of a language, about
MAX_FORMS_PER_ENTRY = 48   # of one dictionary entry (Hungarian's nouns have thousands)
# A letter is of a language's alphabet when the dictionary writes it outside names, in this many of
# its entries or forms written in small letters: the letters of foreign names alone are left out,
# and a letter of few words, if frequent ones, is kept (French "où").
MIN_SMALL_WORDS = 1
LETTER_NAMES_SHARE = 0.75  # of the base letters (ASCII a-z of a Latin one) a letter-by-letter listing holds

SCRIPT_WORDS = {word for _, word in SCRIPTS.values()}

CODECS = {"microsoft-cp1251": "cp1251", "microsoft-cp1250": "cp1250", "tis620-2533": "tis-620",
          "koi8-r": "koi8_r", "koi8-u": "koi8_u"}


class Failure(Exception):
    """Raised rather than exiting, so that a language counted in a worker fails the whole run."""


def fail(message):
    raise Failure(message)


# --- Packages -------------------------------------------------------------------------------

def debian_packages(languages):
    """The Debian packages the languages are read from, with the tools that read them."""
    packages = {language[3] for language in languages if not language[3].startswith("npm:")}
    packages |= {"tesseract-ocr-" + ONE_LETTER_LISTS[language[0]] for language in languages
                 if language[0] in ONE_LETTER_LISTS}
    return sorted(packages | set(TOOLS))


def npm_spec(package):
    """("dictionary-mk", "2.0.0") of "npm:dictionary-mk@2.0.0"."""
    name, _, version = package[len("npm:"):].rpartition("@")
    return name, version


def npm_folder(package):
    """The unpacked folder of an npm package at its version, fetched with `npm pack` the first time."""
    name, version = npm_spec(package)
    folder = os.path.join(NPM_CACHE, "%s-%s" % (name, version))
    if not os.path.isfile(os.path.join(folder, "package", "package.json")):
        os.makedirs(NPM_CACHE, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=NPM_CACHE) as temporary:
            result = subprocess.run(["npm", "pack", "--silent", "--pack-destination", temporary,
                                     "%s@%s" % (name, version)], capture_output=True, text=True)
            tarballs = [entry for entry in os.listdir(temporary) if entry.endswith(".tgz")]
            if result.returncode != 0 or len(tarballs) != 1:
                fail("npm pack %s@%s failed: %s" % (name, version, result.stderr.strip()))
            unpacked = os.path.join(temporary, "unpacked")
            with tarfile.open(os.path.join(temporary, tarballs[0])) as archive:
                archive.extractall(unpacked, filter="data")
            os.replace(unpacked, folder)
    return os.path.join(folder, "package")


def npm_manifest(package):
    with open(os.path.join(npm_folder(package), "package.json"), encoding="utf-8") as file:
        return json.load(file)


def package_label(package):
    """A package as the tables' header names it: "hunspell-cs", "npm's dictionary-mk"."""
    return "npm's " + npm_spec(package)[0] if package.startswith("npm:") else package


def package_version(package):
    if package.startswith("npm:"):
        return npm_manifest(package).get("version")
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Status}\t${Version}", package],
                            capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.startswith("install ok installed"):
        return None
    return result.stdout.split("\t", 1)[1]


def ensure_packages(packages):
    missing = [package for package in packages if package_version(package) is None]
    if not missing:
        return
    if os.geteuid() != 0:
        fail("these packages are not installed, run as root to install them: " + " ".join(missing))
    command = ["apt-get", "install", "-y", "--no-install-recommends"] + missing
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if subprocess.run(command, env=env).returncode != 0:
        subprocess.run(["apt-get", "update"], env=env, check=True)
        subprocess.run(command, env=env, check=True)


def licence_of(package, dictionary):
    """The licence under which the package gives the dictionary, as its copyright file says (an npm
    package: its manifest)."""
    if package.startswith("npm:"):
        manifest = npm_manifest(package)
        return manifest.get("license") or "see %s" % os.path.join(npm_folder(package), "license")
    path = "/usr/share/doc/%s/copyright" % package
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            text = file.read()
    except OSError:
        return "unknown (no %s)" % path
    if re.search(r"^Files:", text, re.M) and re.search(r"^License:", text, re.M):
        # Machine-readable: the stanza whose files name the dictionary's folder, else "Files: *".
        stem = dictionary.split(":")[-1]
        names = {stem, stem.split("_")[0], stem.replace("_", "-"), stem.split("_")[0] + "_" + stem.split("_")[-1]}
        best = None
        for stanza in re.split(r"\n\s*\n", text):
            files = re.search(r"^Files:(.*(?:\n[ \t].*)*)", stanza, re.M)
            licence = re.search(r"^License:[ \t]*(.+)((?:\n[ \t].*)*)", stanza, re.M)
            if not files or not licence:
                continue
            name = licence.group(1).strip()
            if not re.match(r"(L?A?GPL|MPL|BSD|CC|Apache|SISSL|public)", name, re.I):
                # A licence of its own: its first words say what it is.
                body = " ".join(licence.group(2).split())
                name += ' ("%s...")' % body[:90].rstrip() if body else ""
            patterns = files.group(1).split()
            folders = {part for pattern in patterns for part in re.split(r"[/.*]", pattern) if part}
            if folders & names:
                return name
            if patterns == ["*"] and best is None:
                best = name
        if best:
            return best
    stated = re.search(r"^License:[ \t]*(\S.*)", text, re.M)
    if stated:
        return stated.group(1).strip()
    # Free text: the licences it names, in the order it names them.
    flat = " ".join(text.split())
    found = []
    for match in re.finditer(r"GNU (Lesser |Library )?General Public Li[cs]en[cs]e(.{0,160})|"
                             r"\b(LGPL|GPL|MPL)[ -]?v?(\d(?:\.\d)?)|Mozilla Public License(?:,? [Vv]ersion)? ?(\d\.\d)?|"
                             r"\b(BSD)\b|(Creative Commons,?(?: [A-Za-z-]+)* \d\.\d|Creative Commons)", flat):
        if match.group(1) is not None or match.group(2) is not None:
            family = "LGPL" if match.group(1) else "GPL"
            version = re.search(r"version (\d(?:\.\d)?)", match.group(2))
            name = family + ("-" + version.group(1) if version else "")
            if version and re.search(r"any later version", match.group(2) + flat[match.end():match.end() + 80]):
                name += "+"
        elif match.group(3):
            name = match.group(3) + "-" + match.group(4)
        elif match.group(0).startswith("Mozilla"):
            name = "MPL" + ("-" + match.group(5) if match.group(5) else "")
        else:
            name = match.group(6) or match.group(7).strip()
        name = re.sub(r"(-\d)\.0\b", r"\1", name)
        if not any(name == other or other.startswith(name) for other in found):
            found = [other for other in found if not name.startswith(other)] + [name]
    if found:
        return " or ".join(found) + " (as its copyright file words it)"
    return "see " + path


# --- Words -----------------------------------------------------------------------------------

def small(text, code):
    text = unicodedata.normalize("NFC", text)
    if code in ("tr", "az"):
        text = text.replace("I", "ı").replace("İ", "i")
    return unicodedata.normalize("NFC", text.lower())


def split_words(text):
    """The runs of letters and combining marks of a text."""
    words, start = [], None
    for index, character in enumerate(text):
        if unicodedata.category(character)[0] in "LM":
            if start is None:
                start = index
        elif start is not None:
            words.append(text[start:index])
            start = None
    if start is not None:
        words.append(text[start:])
    return words


def sample(items, count):
    """About count items spread evenly over the list, always the same ones."""
    if len(items) <= count:
        return items
    step = len(items) / count
    return [items[int(i * step)] for i in range(count)]


# --- Hunspell --------------------------------------------------------------------------------

class Affix:
    __slots__ = ("strip", "add", "flags", "test", "cross")

    def __init__(self, strip, add, flags, test, cross):
        self.strip, self.add, self.flags, self.test, self.cross = strip, add, flags, test, cross


def condition_test(condition, suffix):
    """A function telling whether a word meets an affix condition (at its end for a suffix)."""
    if condition in (".", ""):
        return None
    if not any(character in condition for character in "[]."):
        return (lambda word: word.endswith(condition)) if suffix else (lambda word: word.startswith(condition))
    parts, index = [], 0
    while index < len(condition):
        character = condition[index]
        if character == "[":
            end = condition.find("]", index + 1)
            end = len(condition) if end < 0 else end
            body = condition[index + 1:end]
            negated = body.startswith("^")
            body = body[1:] if negated else body
            parts.append("[" + ("^" if negated else "") + "".join(re.escape(c) for c in body) + "]" if body else "")
            index = end + 1
        elif character == ".":
            parts.append(".")
            index += 1
        else:
            parts.append(re.escape(character))
            index += 1
    pattern = re.compile("".join(parts) + "$" if suffix else "^" + "".join(parts), re.S)
    return pattern.search


class AffixIndex:
    """The affixes of one flag by the letters a word must end (a prefix: begin) with to take them,
    so that a flag of thousands of affixes (Basque's, Hungarian's) costs a few lookups."""

    def __init__(self, suffix):
        self.suffix = suffix
        self.any, self.by_one, self.by_two = [], {}, {}

    def add(self, affix, condition):
        elements = re.findall(r"\[[^\]]*\]?|.", condition) if condition not in (".", "") else []
        literal = []
        for element in (reversed(elements) if self.suffix else elements):
            if len(element) != 1 or element == ".":
                break
            literal.append(element)
        # The letters the word must show at its edge: the strip, or the condition's plain edge.
        plain = "".join(reversed(literal)) if self.suffix else "".join(literal)
        edge = affix.strip if len(affix.strip) >= len(plain) else plain
        outer = (elements[-1] if self.suffix else elements[0]) if elements else "."
        if len(edge) >= 2:
            self.by_two.setdefault(edge[-2:] if self.suffix else edge[:2], []).append(affix)
        elif len(edge) == 1:
            self.by_one.setdefault(edge, []).append(affix)
        elif outer.startswith("[") and not outer.startswith("[^"):
            for character in set(outer.strip("[]")):
                self.by_one.setdefault(character, []).append(affix)
        else:
            self.any.append(affix)

    def candidates(self, word):
        if not word:
            return self.any
        if self.suffix:
            return self.any + self.by_one.get(word[-1], []) + self.by_two.get(word[-2:], [])
        return self.any + self.by_one.get(word[0], []) + self.by_two.get(word[:2], [])


class Hunspell:
    def __init__(self, folder, stem):
        with open(os.path.join(folder, stem + ".aff"), "rb") as file:
            aff = file.read()
        with open(os.path.join(folder, stem + ".dic"), "rb") as file:
            self.dic = file.read()
        found = re.search(rb"^(?:\xef\xbb\xbf)?SET[ \t]+(\S+)", aff, re.M)
        name = found.group(1).decode("ascii").lower() if found else "iso8859-1"
        name = CODECS.get(name, name)
        self.encoding = name
        self.flag_type = "char"
        self.aliases = []
        self.prefixes, self.suffixes = {}, {}
        self.need_affix = self.only_in_compound = self.forbidden = self.circumfix = None
        self.ignore = ""
        self.full_strip = False
        self.parse_aff(aff)

    def text(self, data):
        return data.decode(self.encoding, errors="replace")

    def flags(self, data):
        if self.aliases and data.isdigit():
            index = int(data)
            return self.aliases[index - 1] if 0 < index <= len(self.aliases) else ()
        return self.plain_flags(data)

    def plain_flags(self, data):
        if self.flag_type == "long":
            text = data.decode("latin-1")
            return tuple(text[i:i + 2] for i in range(0, len(text), 2))
        if self.flag_type == "num":
            return tuple(part for part in data.decode("ascii", errors="replace").split(",") if part)
        if self.flag_type == "UTF-8":
            return tuple(data.decode("utf-8", errors="replace"))
        return tuple(data.decode("latin-1"))

    def parse_aff(self, aff):
        remaining, cross, affixes = {}, {}, []
        lines = aff.split(b"\n")
        if lines and lines[0].startswith(b"\xef\xbb\xbf"):
            lines[0] = lines[0][3:]
        for line in lines:
            fields = line.split()
            if not fields or fields[0].startswith(b"#"):
                continue
            key = fields[0]
            if key == b"FLAG" and len(fields) > 1:
                self.flag_type = fields[1].decode("ascii")
            elif key == b"AF" and len(fields) > 1:
                if not remaining.get("AF"):
                    remaining["AF"] = int(fields[1]) if fields[1].isdigit() else 0
                    if remaining["AF"]:
                        continue
                self.aliases.append(frozenset(self.plain_flags(fields[1])))
                remaining["AF"] -= 1
            elif key in (b"NEEDAFFIX", b"PSEUDOROOT") and len(fields) > 1:
                self.need_affix = self.plain_flags(fields[1])[0]
            elif key == b"ONLYINCOMPOUND" and len(fields) > 1:
                self.only_in_compound = self.plain_flags(fields[1])[0]
            elif key == b"FORBIDDENWORD" and len(fields) > 1:
                self.forbidden = self.plain_flags(fields[1])[0]
            elif key == b"CIRCUMFIX" and len(fields) > 1:
                self.circumfix = self.plain_flags(fields[1])[0]
            elif key == b"IGNORE" and len(fields) > 1:
                self.ignore = self.text(fields[1])
            elif key == b"FULLSTRIP":
                self.full_strip = True
            elif key in (b"PFX", b"SFX") and len(fields) >= 4:
                suffix = key == b"SFX"
                flag = self.plain_flags(fields[1])[0] if fields[1] else ""
                table = self.suffixes if suffix else self.prefixes
                slot = (key, flag)
                if not remaining.get(slot):
                    remaining[slot] = int(fields[3]) if fields[3].isdigit() else 0
                    table.setdefault(flag, AffixIndex(suffix))
                    cross[slot] = fields[2] == b"Y"
                    continue
                remaining[slot] -= 1
                strip = b"" if fields[2] == b"0" else fields[2]
                add, _, continuation = fields[3].partition(b"/")
                add = b"" if add == b"0" else add
                condition = self.text(fields[4]) if len(fields) > 4 else "."
                affix = Affix(self.text(strip), self.text(add),
                              frozenset(self.flags(continuation)) if continuation else frozenset(),
                              condition_test(condition, suffix), cross[slot])
                affixes.append((table[flag], affix, condition))
        for index, affix, condition in affixes:
            if self.ignore:
                affix.add = affix.add.translate(str.maketrans("", "", self.ignore))
                affix.strip = affix.strip.translate(str.maketrans("", "", self.ignore))
            index.add(affix, condition)

    def entries(self):
        """(word, flags) of each line of the dictionary."""
        lines = self.dic.split(b"\n")
        if lines and lines[0].startswith(b"\xef\xbb\xbf"):
            lines[0] = lines[0][3:]
        for line in lines[1:]:
            line = line.rstrip(b"\r")
            if not line or line.startswith(b"#") or line.startswith(b"\t"):
                continue
            line = line.split(b"\t", 1)[0]
            # A word ends at its first unescaped slash; its flags at the next blank.
            slash = 0
            while True:
                slash = line.find(b"/", slash)
                if slash <= 0 or line[slash - 1:slash] != b"\\":
                    break
                slash += 1
            if slash > 0:
                word, flags = line[:slash], line[slash + 1:].split(None, 1)[0] if line[slash + 1:].strip() else b""
            else:
                word, flags = re.sub(rb"\s+(\S\S:|\d+$).*", b"", line), b""
            word = self.text(word.replace(b"\\/", b"/")).strip()
            if self.ignore:
                word = word.translate(str.maketrans("", "", self.ignore))
            if word:
                yield word, frozenset(self.flags(flags)) if flags else frozenset()

    def apply(self, affix, word, suffix):
        if affix.strip:
            if len(word) < len(affix.strip) + (0 if self.full_strip else 1):
                return None
            if suffix and not word.endswith(affix.strip) or not suffix and not word.startswith(affix.strip):
                return None
        elif not word:
            return None
        if affix.test is not None and not affix.test(word):
            return None
        if suffix:
            return word[:len(word) - len(affix.strip)] + affix.add
        return affix.add + word[len(affix.strip):]

    def affixes(self, table, flags, word):
        # In the flags' order, not the set's: the spreads taken of them are the same every run.
        for flag in sorted(flags):
            index = table.get(flag)
            if index is not None:
                for affix in index.candidates(word):
                    yield flag, affix

    def expand(self, word, flags):
        """The word forms an entry stands for, as hunspell accepts them outside compounds: the stem,
        its forms with one or two suffixes, and those with a prefix (with its own suffix too). Where
        an entry takes more affixes than MAX_FORMS_PER_ENTRY, a spread of them is taken at each step
        and a spread of the forms kept, so that Hungarian's thousands of forms a stem cost little."""
        if self.forbidden in flags or self.only_in_compound in flags:
            return []
        cap = MAX_FORMS_PER_ENTRY
        needs_more = {flag for flag in (self.need_affix, self.only_in_compound, self.forbidden) if flag}

        def alone(affix):
            return not (affix.flags & needs_more)

        def circum(affix):
            return self.circumfix is not None and self.circumfix in affix.flags

        forms = [] if self.need_affix in flags else [word]
        # Each suffixed form: (form, the flags its suffixes carry on, a circumfix taken, all cross).
        suffixed = []
        for _, affix in sample(list(self.affixes(self.suffixes, flags, word)), 16 * cap):
            form = self.apply(affix, word, True)
            if form is not None:
                if alone(affix) and not circum(affix):
                    forms.append(form)
                suffixed.append((form, affix.flags, circum(affix), affix.cross))
        seconds = sample([item for item in suffixed if item[1]], cap // 4)
        for form, carried, taken, cross in seconds:
            outers = sample(list(self.affixes(self.suffixes, carried, form)), 4 * cap)
            applied = [(outer, self.apply(outer, form, True)) for _, outer in outers]
            for outer, form2 in sample([item for item in applied if item[1] is not None], 8):
                both = taken or circum(outer)
                if alone(outer) and not both:
                    forms.append(form2)
                suffixed.append((form2, outer.flags | carried, both, cross and outer.cross))
        for _, prefix in sample(list(self.affixes(self.prefixes, flags, word)), 16 * cap):
            form = self.apply(prefix, word, False)
            if form is None:
                continue
            if alone(prefix) and not circum(prefix):
                forms.append(form)
            # A prefix may carry suffixes of its own (twofold affixes), applied to the stem first.
            for _, affix in sample(list(self.affixes(self.suffixes, prefix.flags, word)), 4 * cap):
                stem = self.apply(affix, word, True)
                both = stem is not None and self.apply(prefix, stem, False)
                if both and alone(affix) and circum(prefix) == circum(affix):
                    forms.append(both)
        for base, carried, taken, cross in sample(suffixed, cap):
            for flag, prefix in self.affixes(self.prefixes, flags | carried, base):
                if flag not in carried and not (cross and prefix.cross):
                    continue
                form = self.apply(prefix, base, False)
                if form is not None and alone(prefix) and circum(prefix) == taken:
                    forms.append(form)
        return sample(forms, cap)


# --- Aspell ----------------------------------------------------------------------------------

def aspell_entries(lang):
    dump = subprocess.run(["aspell", "dump", "master", "--lang=" + lang, "--encoding=utf-8"],
                          capture_output=True, check=True).stdout.decode("utf-8", errors="replace")
    entries = []
    for line in dump.splitlines():
        word, _, flags = line.partition("/")
        if word:
            entries.append((word, frozenset(flags), line))
    return entries


def aspell_expand(lang, lines):
    result = subprocess.run(["aspell", "expand", "--lang=" + lang, "--encoding=utf-8"],
                            input="\n".join(lines).encode("utf-8"), capture_output=True, check=True)
    expanded = [line.split() for line in result.stdout.decode("utf-8", errors="replace").splitlines()]
    if len(expanded) != len(lines):
        fail("aspell expand --lang=%s gave %d lines for %d" % (lang, len(expanded), len(lines)))
    return expanded


# --- Word lists of real text (tesseract) ------------------------------------------------------

def installed_file(package, name):
    listing = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True).stdout
    paths = sorted(path for path in listing.splitlines()
                   if os.path.basename(path) == name and os.path.isfile(path))
    if not paths:
        fail("%s holds no %s" % (package, name))
    return paths[0]


def tesseract_words(package, lang):
    """The words of tesseract's list of a language's real text, as the package's traineddata
    holds them."""
    traineddata = installed_file(package, lang + ".traineddata")
    with tempfile.TemporaryDirectory() as folder:
        stem = os.path.join(folder, lang + ".")
        subprocess.run(["combine_tessdata", "-u", traineddata, stem], capture_output=True, check=True)
        # The list of the LSTM model; a legacy model's where there is no other.
        for unicharset, dawg in (("lstm-unicharset", "lstm-word-dawg"), ("unicharset", "word-dawg")):
            if os.path.exists(stem + dawg) and os.path.exists(stem + unicharset):
                break
        else:
            fail("%s holds no word list" % traineddata)
        output = os.path.join(folder, "words.txt")
        subprocess.run(["dawg2wordlist", stem + unicharset, stem + dawg, output],
                       capture_output=True, check=True)
        with open(output, encoding="utf-8", errors="replace") as file:
            return [line.strip() for line in file if line.strip()]


# Languages whose list of real text holds so many words of other languages written in ASCII alone
# that only its words with letters past ASCII are its own.
ASCII_DOUBTFUL = {"mt"}

_english = None


def english_words():
    """English's word forms of its dictionary, small: the words a list of another language's real
    text takes from English."""
    global _english
    if _english is None:
        english = next(language for language in LANGUAGES if language[0] == "en")
        dictionary = Hunspell(HUNSPELL_DIR, english[4])
        _english = {small(form, "en") for word, flags in dictionary.entries()
                    for form in dictionary.expand(word, flags)}
    return _english


def word_list_entries(words, code):
    """One entry of each word of a list whatever its case (the list holds "Maħbub" and "MAĦBUB" too):
    written in small letters where the list has it so, else as it first lists it."""
    by_small = {}
    for word in words:
        word = unicodedata.normalize("NFC", word)
        key = small(word, code)
        if key not in by_small or word == key:
            by_small[key] = word
    return list(by_small.values())


# --- Apertium ---------------------------------------------------------------------------------

class Analyser:
    """The word forms an Apertium analyser (an lttoolbox transducer, acyclic as a dictionary's is)
    reads, by the lemma each of its analyses names. A lemma's forms are reached by their rank among
    the paths that follow its first tag, so that a spread of a verb's thousands of forms with
    clitics costs a few steps each."""

    def __init__(self, path):
        listing = subprocess.run(["lt-print", path], capture_output=True, check=True).stdout.decode("utf-8")
        self.sections = []
        for text in re.split(r"^--$", listing, flags=re.M):
            arcs, finals = {}, set()
            for line in text.split("\n"):
                fields = line.split("\t")
                if not fields[0].isdigit():
                    continue
                if len(fields) >= 4:
                    read, written = ("" if field == "ε" else field for field in fields[2:4])
                    arcs.setdefault(int(fields[0]), []).append((int(fields[1]), read, written))
                else:
                    finals.add(int(fields[0]))
            paths = self.count_paths(arcs, finals)
            # A section with a cycle reads numbers or the like, of any length: no words.
            if arcs and paths is not None:
                self.sections.append((arcs, finals, paths))

    @staticmethod
    def count_paths(arcs, finals):
        """The number of paths from each state to a final one; None where the paths have a cycle."""
        paths, state_of, stack = {}, {0: 1}, [(0, iter(arcs.get(0, ())))]
        while stack:
            state, rest = stack[-1]
            for target, _, _ in rest:
                if state_of.get(target) == 1:
                    return None
                if target not in state_of:
                    state_of[target] = 1
                    stack.append((target, iter(arcs.get(target, ()))))
                    break
            else:
                state_of[state] = 2
                paths[state] = (state in finals) + sum(paths[target] for target, _, _ in arcs.get(state, ()))
                stack.pop()
        return paths

    def entries(self):
        """(lemma, where its forms start): the lemma is the analysis up to its first tag; its forms
        are the paths from a state reached by that tag, after the letters read up to it."""
        lemmas = {}
        for number, (arcs, finals, _) in enumerate(self.sections):
            stack = [(0, "", "")]
            while stack:
                state, surface, lemma = stack.pop()
                if state in finals:
                    lemmas.setdefault(lemma, []).append((number, None, surface))
                for target, read, written in reversed(arcs.get(state, ())):
                    if written.startswith("<") and len(written) > 2:
                        lemmas.setdefault(lemma, []).append((number, target, surface + read))
                    else:
                        stack.append((target, surface + read, lemma + written))
        return list(lemmas.items())

    def forms(self, starts):
        """An even spread of MAX_FORMS_PER_ENTRY of the forms from a lemma's starts."""
        counts = [1 if state is None else self.sections[number][2][state] for number, state, _ in starts]
        forms = []
        for rank in sample(range(sum(counts)), MAX_FORMS_PER_ENTRY):
            for (number, state, surface), count in zip(starts, counts):
                if rank < count:
                    forms.append(surface if state is None else surface + self.unrank(number, state, rank))
                    break
                rank -= count
        return forms

    def unrank(self, number, state, rank):
        """The letters of the path of this rank among those from a state to a final one."""
        arcs, finals, paths = self.sections[number]
        read = []
        while True:
            if state in finals:
                if rank == 0:
                    return "".join(read)
                rank -= 1
            for target, symbol, _ in arcs.get(state, ()):
                if rank < paths[target]:
                    read.append(symbol)
                    state = target
                    break
                rank -= paths[target]
            else:
                raise AssertionError("rank past the paths of a state")


# --- Counting --------------------------------------------------------------------------------

def dictionary_forms(package, source, code):
    """A source's entries (word, flags) and the word forms of an even spread of them, at most
    about MAX_FORMS distinct small words; with the one-letter forms its longer entries make."""
    kind, _, name = source.rpartition(":")
    if kind == "aspell":
        entries = aspell_entries(name)

        def expand(chosen):
            return aspell_expand(name, [line for _, _, line in chosen])
    elif kind == "tesseract":
        # A list of real text holds English words too (names of software, quoted titles): those
        # of ASCII alone that English writes are left out, or the language would read as English.
        english = english_words()
        words = [word for word in word_list_entries(tesseract_words(package, name), code)
                 if not (len(word) > 1 and word.isascii() and (small(word, "en") in english or code in ASCII_DOUBTFUL))]
        entries = [(word, frozenset(), None) for word in words]

        def expand(chosen):
            return [[word] for word, _, _ in chosen]
    elif kind == "apertium":
        analyser = Analyser(installed_file(package, name))
        entries = [(lemma, frozenset(), starts) for lemma, starts in analyser.entries()]

        def expand(chosen):
            return [analyser.forms(starts) for _, _, starts in chosen]
    else:
        dictionary = Hunspell(npm_folder(package) if package.startswith("npm:") else HUNSPELL_DIR, source)
        entries = [(word, flags, None) for word, flags in dictionary.entries()]

        def expand(chosen):
            return [dictionary.expand(word, flags) for word, flags, _ in chosen]
    pilot = expand(sample(entries, 2000))
    per_entry = sum(len({word for form in forms for word in split_words(small(form, code))})
                    for forms in pilot) / max(1, len(pilot))
    chosen = sample(entries, max(1, int(MAX_FORMS / max(per_entry, 1))))
    forms, derived = [], set()
    for (word, _, _), expanded in zip(chosen, expand(chosen)):
        expanded = sample(expanded, MAX_FORMS_PER_ENTRY)
        forms += expanded
        if len(word) > 1:
            derived.update(form for form in expanded if len(form) == 1)
    return [(word, flags) for word, flags, _ in entries], forms, derived


def base_letter(character):
    return len(unicodedata.normalize("NFD", character)) == 1


def letter_names(single, alphabet, script):
    """The one-letter entries of a dictionary that lists its alphabet letter by letter, so that
    those letters alone tell no word. Such a listing holds most of its base letters (ASCII a-z of a
    Latin one); its names are the entries with the affix flags of some base letter's entry. An
    entry of its own flags is a word beside the listing: French "à", Swedish "å" and "ö", Hungarian
    "ő"; one that looks like a name is lost with them (Italian "è"). A list without flags that
    spells its alphabet is all names."""
    base = {character for character in alphabet if base_letter(character)}
    reference = set("abcdefghijklmnopqrstuvwxyz") if script == "Latin" else base
    listed = {word for word, _ in single if word in reference}
    if not reference or len(listed) < LETTER_NAMES_SHARE * len(reference):
        return set()
    name_flags = {flags for word, flags in single if word in base}
    return {(word, flags) for word, flags in single if flags in name_flags}


def count_language(language):
    code, name, script, package, source = language
    prefix = SCRIPTS[script][1] + " "
    entries, forms, derived = dictionary_forms(package, source, code)
    single = [(word, flags) for word, flags in entries if len(word) == 1 and word == small(word, code)]
    generated = len(forms)

    def of_script(character):
        return unicodedata.name(character, "").startswith(prefix)

    def foreign(character):
        # A letter of another script, or a mark of one (Inherited marks go with any script).
        return not of_script(character) and (unicodedata.category(character)[0] == "L" or
                                             unicodedata.name(character, "").split(" ")[0] in SCRIPT_WORDS)

    words = set()
    dropped_script = 0
    for form in set(forms):
        for word in split_words(small(form, code)):
            if any(foreign(character) for character in word):
                dropped_script += 1
            else:
                words.add(word)
    # The alphabet: the letters of its script the dictionary writes in small letters somewhere.
    written_small = {word for word, _ in entries if small(word, code) == word}
    written_small.update(form for form in forms if small(form, code) == form)
    in_small = {}
    for word in written_small:
        for character in set(word):
            in_small[character] = in_small.get(character, 0) + 1
    letter_count = {}
    for word in words:
        for character in word:
            letter_count[character] = letter_count.get(character, 0) + 1
    alphabet = {character for character in letter_count
                if of_script(character) and in_small.get(character, 0) >= MIN_SMALL_WORDS}
    if script == "Latin":
        alphabet |= set("abcdefghijklmnopqrstuvwxyz")
    letters = sorted(alphabet)
    index = {character: i + 1 for i, character in enumerate(letters)}
    size = len(letters) + 1
    pairs = [0] * (size * size)
    counts = [0] * size
    kept = 0
    noise = {}
    for word in words:
        if any(character not in index for character in word):
            for character in word:
                if character not in index:
                    noise[character] = noise.get(character, 0) + 1
            continue
        kept += 1
        previous = 0
        for character in word:
            current = index[character]
            counts[current] += 1
            pairs[previous * size + current] += 1
            previous = current
        pairs[previous * size] += 1
    counts[0] = pairs[0] = kept

    # One-letter words: the dictionary's entries of one small letter as it writes them, less the
    # letter names of a dictionary that lists its alphabet, and the forms of one letter its other
    # entries make.
    names = letter_names(single, alphabet, script)
    one_letter = {word for word, flags in single if word in index and (word, flags) not in names}
    one_letter |= {form for form in derived if form in index}
    # Where the dictionary spells its alphabet, the one-letter words of its real text are taken too,
    # unless that list spells the alphabet as well.
    one_letter_list = None
    if names and code in ONE_LETTER_LISTS:
        lang = ONE_LETTER_LISTS[code]
        listed = word_list_entries(tesseract_words("tesseract-ocr-" + lang, lang), code)
        listed = [(word, frozenset()) for word in listed if len(word) == 1 and word == small(word, code)]
        if not letter_names(listed, alphabet, script):
            one_letter |= {word for word, _ in listed if word in index}
            one_letter_list = ("tesseract-ocr-" + lang, "tesseract:" + lang)
    return {
        "code": code, "name": name, "script": script, "package": package, "source": source,
        "version": package_version(package), "licence": licence_of(package, source),
        "one_letter_list": one_letter_list,
        "letters": letters, "counts": counts, "pairs": pairs, "one_letter": sorted(one_letter),
        "forms": kept, "generated": generated, "dropped_script": dropped_script,
        "noise": sorted(noise.items(), key=lambda item: -item[1])[:12],
    }


def scaled(count):
    return 0 if count == 0 else min(255, 1 + int(math.floor(2 * math.log2(count))))


# --- Output ----------------------------------------------------------------------------------

def bytes_literal(values):
    out, octal = [], False
    for value in values:
        character = chr(value)
        if 32 <= value < 127 and character not in '"\\?' and not (octal and character in "01234567"):
            out.append(character)
            octal = False
        else:
            out.append("\\%o" % value)
            octal = True
    return '"' + "".join(out) + '"'


def letters_literal(letters):
    out = []
    for character in letters:
        if unicodedata.category(character)[0] == "M" or ord(character) < 128 and not character.isalpha():
            out.append("\\u%04X" % ord(character))
        else:
            out.append(character)
    return 'U"' + "".join(out) + '"'


def identifier(code):
    return "k" + "".join(part.capitalize() for part in code.split("-"))


def write_tables(results, path):
    lines = [
        "// Generated by scripts/letter_pairs.py: do not edit by hand, run the script again.",
        "// Letter pairs of each language, counted over the word forms of a spelling dictionary or of a",
        "// word list of real text. Each language's source (package and version, the dictionary) and its",
        "// licence:",
    ]
    for result in results:
        line = "//   %s %s: %s %s (%s), %s" % (result["code"], result["name"], package_label(result["package"]),
                                           result["version"], result["source"], result["licence"])
        if result["one_letter_list"]:
            package, source = result["one_letter_list"]
            line += "; one-letter words also from %s %s (%s), %s" % (
                package, package_version(package), source, licence_of(package, source))
        lines.append(line)
    lines += ["", '#include "reader/LetterPairs.h"', "", "#include <unicode/uscript.h>", "",
              "namespace tidewell {", "", "namespace {", ""]
    for result in results:
        name = identifier(result["code"])
        lines.append("// %s: %d word forms, %d letters." % (result["name"], result["forms"], len(result["letters"])))
        lines.append("constexpr uint8_t %sCounts[] = %s;" % (name, bytes_literal(scaled(c) for c in result["counts"])))
        size = len(result["letters"]) + 1
        lines.append("constexpr uint8_t %sPairs[] =" % name)
        for row in range(size):
            values = [scaled(c) for c in result["pairs"][row * size:(row + 1) * size]]
            lines.append("    " + bytes_literal(values) + (";" if row == size - 1 else ""))
        lines.append("")
    lines.append("constexpr LetterPairLanguage kLanguages[] = {")
    for result in results:
        name = identifier(result["code"])
        lines.append('    {"%s", "%s", %s, %s, %s, %sPairs, %sCounts},' % (
            result["code"], result["name"], SCRIPTS[result["script"]][0], letters_literal(result["letters"]),
            letters_literal(result["one_letter"]), name, name))
    lines += ["};", "", "} // namespace", "",
              "std::span<const LetterPairLanguage> LetterPairLanguages()", "{", "    return kLanguages;", "}", "",
              "} // namespace tidewell", ""]
    with open(path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-j", "--jobs", type=int, default=3, help="languages counted at once (3)")
    parser.add_argument("--only", help="count only these languages (codes, comma-separated), to try "
                        "a change with --output elsewhere: the program's tables hold every language")
    parser.add_argument("--output", default=os.path.join(root, "reader", "LetterPairs_tables.cpp"))
    arguments = parser.parse_args()
    languages = LANGUAGES
    if arguments.only:
        wanted = arguments.only.split(",")
        unknown = sorted(set(wanted) - {language[0] for language in LANGUAGES})
        if unknown:
            fail("no such language: " + ", ".join(unknown))
        languages = [language for language in LANGUAGES if language[0] in wanted]
    ensure_packages(debian_packages(languages))
    for package in sorted({language[3] for language in languages if language[3].startswith("npm:")}):
        npm_folder(package)
    with multiprocessing.Pool(max(1, arguments.jobs)) as pool:
        results = []
        for result in pool.imap(count_language, languages):
            print("%-8s %-20s %8d forms (%d generated) %3d letters %s, one-letter words %s; dropped: %s" % (
                result["code"], result["name"], result["forms"], result["generated"], len(result["letters"]),
                "".join(letter for letter in result["letters"] if letter > "z"),
                "".join(result["one_letter"]), " ".join("%s:%d" % item for item in result["noise"][:8])),
                file=sys.stderr, flush=True)
            results.append(result)
    write_tables(sorted(results, key=lambda result: result["code"]), arguments.output)


if __name__ == "__main__":
    try:
        main()
    except Failure as error:
        sys.exit("letter_pairs.py: %s" % error)
