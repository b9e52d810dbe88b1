#!/usr/bin/env python3
"""Grades each Han character by how often running text meets it, from the Unihan data of Debian's
unicode-data, and writes reader/HanFrequency_tables.cpp.

    python3 scripts/han_frequency.py [--deb FILE] [--output FILE]

Without --deb it fetches the package with `apt-get download unicode-data` (the candidate version
of the machine's apt sources) into a temporary folder; either way it reads the .deb with dpkg-deb
and installs nothing. The same package gives the same table. Standard library only.

The levels, 0-6, one per code point:
- 1-5: Unihan's kFrequency, 1 the most frequent. Unicode's documentation of Unihan (UAX #38, not
  in the package) calls it a rough measure from traditional Chinese USENET postings; it gives no
  counts. Unihan itself gives most Simplified forms the level of their Traditional variant: a
  Simplified form without a level of its own takes the most frequent of its Traditional
  variants', and a Traditional form without one that of its Simplified variants. A Simplified
  form with a level of its own takes its Traditional variants' where that is more frequent: the
  postings count 后 as "queen", not as the Simplified form of 後;
- 6: none of those, but in the common level of China's general standard list (kTGH, its first
  COMMON_TGH characters), Japan's Joyo or Jinmeiyo kanji, or Korea's education hanja;
- 0: every other code point.
A compatibility ideograph is canonically the unified one it decomposes to (UnicodeData.txt): it
takes that one's level where that is more frequent than its own. Text decoded from KS X 1001's
duplicate hanja or from the vendor extensions of Shift_JIS lands on them.

The table holds two code points a byte (the lower one in the low nibble) over two blocks: CJK
Unified Ideographs with Extension A (U+3400..U+9FFF, the 64 hexagram symbols between them kept to
make one block) and the compatibility ideographs (U+F900..U+FAFF). Code points beyond the Basic
Multilingual Plane are left at 0: the legacy charsets reach few of them, and what the data grades
there is mostly the Simplified forms of rare Traditional characters (the run says how many).
"""

import argparse
import bz2
import collections
import io
import os
import subprocess
import sys
import tarfile
import tempfile

PACKAGE = "unicode-data"
UNICODE_DIR = "usr/share/unicode/"
COPYRIGHT = "usr/share/doc/unicode-data/copyright"
FILES = ["Unihan_DictionaryLikeData.txt.bz2", "Unihan_OtherMappings.txt.bz2", "Unihan_Variants.txt.bz2",
         "UnicodeData.txt"]
COMMON_TGH = 3500
BLOCKS = [(0x3400, 0x9FFF), (0xF900, 0xFAFF)]
STANDARD_FIELDS = ["kTGH", "kJoyoKanji", "kJinmeiyoKanji", "kKoreanEducationHanja"]


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


# --- The package ---------------------------------------------------------------------------

def download(folder):
    result = subprocess.run(["apt-get", "download", PACKAGE], cwd=folder, capture_output=True, text=True)
    debs = [name for name in os.listdir(folder) if name.startswith(PACKAGE + "_") and name.endswith(".deb")]
    if result.returncode != 0 or len(debs) != 1:
        fail("apt-get download %s failed: %s" % (PACKAGE, result.stderr.strip() or "no .deb"))
    return os.path.join(folder, debs[0])


def deb_field(deb, field):
    result = subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True, text=True)
    if result.returncode != 0:
        fail("%s is not a readable .deb: %s" % (deb, result.stderr.strip()))
    return result.stdout.strip()


def read_deb(deb):
    """The files this script reads, by name, from the package's file system tree."""
    if deb_field(deb, "Package") != PACKAGE:
        fail("%s is not the %s package" % (deb, PACKAGE))
    result = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True)
    if result.returncode != 0:
        fail("dpkg-deb cannot unpack %s: %s" % (deb, result.stderr.decode(errors="replace").strip()))
    wanted = {UNICODE_DIR + name: name for name in FILES}
    wanted[COPYRIGHT] = "copyright"
    found = {}
    with tarfile.open(fileobj=io.BytesIO(result.stdout)) as tar:
        for member in tar:
            name = member.name[2:] if member.name.startswith("./") else member.name
            if name in wanted and member.isfile():
                data = tar.extractfile(member).read()
                if name.endswith(".bz2"):
                    data = bz2.decompress(data)
                found[wanted[name]] = data.decode("utf-8")
    missing = sorted(set(wanted.values()) - set(found))
    if missing:
        fail("%s lacks %s" % (deb, ", ".join(missing)))
    return found


# --- Unihan ---------------------------------------------------------------------------------

def code_point(text, where):
    if not text.startswith("U+") or not 4 <= len(text) - 2 <= 6:
        fail("%s: not a code point: %r" % (where, text))
    try:
        return int(text[2:], 16)
    except ValueError:
        fail("%s: not a code point: %r" % (where, text))


def unihan_fields(text, file_name, fields):
    """{field: {code point: value}} for the fields asked for; the file's Unicode version and
    copyright line."""
    values = {field: {} for field in fields}
    version = copyright_line = None
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("#"):
            if line.startswith("# Unicode version:"):
                version = line.split(":", 1)[1].strip()
            elif "©" in line:
                copyright_line = line[1:].strip()
            continue
        if not line.strip():
            continue
        parts = line.split("\t")
        if len(parts) != 3:
            fail("%s line %d: not three fields separated by tabs" % (file_name, number))
        if parts[1] in values:
            values[parts[1]][code_point(parts[0], "%s line %d" % (file_name, number))] = parts[2]
    for field, found in values.items():
        if not found:
            fail("%s holds no %s" % (file_name, field))
    return values, version, copyright_line


def checked(values, field, accept):
    """The code points of a field whose every value `accept` takes; fails on any other."""
    for cp, value in values.items():
        if not accept(value):
            fail("%s of U+%04X: unexpected value %r" % (field, cp, value))
    return values


def variants(values, field):
    """{code point: [its variants]} of a variant field: code points separated by spaces."""
    return {cp: [code_point(item, "%s of U+%04X" % (field, cp)) for item in value.split()]
            for cp, value in values.items()}


def tgh_rank(value):
    year, _, rank = value.partition(":")
    return int(rank) if year == "2013" and rank.isdigit() else None


def is_year(value):
    return value.isdigit() and len(value) == 4


def compatibility_decompositions(text):
    """{compatibility ideograph: the unified ideograph it is canonically}, from UnicodeData.txt."""
    found = {}
    for line in text.splitlines():
        fields = line.split(";")
        if len(fields) < 6 or not fields[1].startswith("CJK COMPATIBILITY IDEOGRAPH"):
            continue
        decomposition = fields[5].split()
        if len(decomposition) == 1 and not decomposition[0].startswith("<"):
            found[int(fields[0], 16)] = int(decomposition[0], 16)
    if not found:
        fail("UnicodeData.txt holds no compatibility ideograph's decomposition")
    return found


# --- The levels -----------------------------------------------------------------------------

def more_frequent(*levels):
    """The most frequent of some levels 1-6, 0 standing for none."""
    known = [level for level in levels if level]
    return min(known) if known else 0


def grade(files):
    dictionary, version, copyright_line = unihan_fields(
        files["Unihan_DictionaryLikeData.txt.bz2"], "Unihan_DictionaryLikeData.txt", ["kFrequency"])
    others, _, _ = unihan_fields(files["Unihan_OtherMappings.txt.bz2"], "Unihan_OtherMappings.txt", STANDARD_FIELDS)
    variant_fields, _, _ = unihan_fields(files["Unihan_Variants.txt.bz2"], "Unihan_Variants.txt",
                                         ["kSimplifiedVariant", "kTraditionalVariant"])

    frequency = {cp: int(value) for cp, value in
                 checked(dictionary["kFrequency"], "kFrequency", lambda value: value in ("1", "2", "3", "4", "5")).items()}
    checked(others["kTGH"], "kTGH", lambda value: tgh_rank(value) is not None)
    # Joyo: "2010", or the code point of the form the list prints where text uses this one (剥 for 剝).
    checked(others["kJoyoKanji"], "kJoyoKanji", lambda value: is_year(value) or value.startswith("U+"))
    # Jinmeiyo: the year it entered the list, with the Joyo kanji it is a variant of after a colon.
    checked(others["kJinmeiyoKanji"], "kJinmeiyoKanji", lambda value: is_year(value.split(":")[0]))
    checked(others["kKoreanEducationHanja"], "kKoreanEducationHanja", is_year)
    simplified = variants(variant_fields["kSimplifiedVariant"], "kSimplifiedVariant")
    traditional = variants(variant_fields["kTraditionalVariant"], "kTraditionalVariant")

    levels = dict(frequency)
    raised = []
    for cp, forms in traditional.items():
        others_of = [form for form in forms if form != cp]
        if not others_of:
            continue  # a Traditional form that is its own Traditional variant
        best = more_frequent(*(frequency.get(form, 0) for form in others_of))
        if best and cp in frequency and best < frequency[cp]:
            raised.append((cp, frequency[cp], best))
        level = more_frequent(frequency.get(cp, 0), best)
        if level:
            levels[cp] = level
    for cp, forms in simplified.items():
        if cp not in frequency:
            level = more_frequent(*(frequency.get(form, 0) for form in forms if form != cp))
            if level:
                levels[cp] = more_frequent(levels.get(cp, 0), level)

    listed_in = {}
    common = {cp for cp, value in others["kTGH"].items() if tgh_rank(value) <= COMMON_TGH}
    for field, members in [("kTGH", common)] + [(field, set(others[field])) for field in STANDARD_FIELDS[1:]]:
        for cp in members:
            if cp not in levels:
                levels[cp] = 6
                listed_in[cp] = field

    compatibility = compatibility_decompositions(files["UnicodeData.txt"])
    for cp, unified in compatibility.items():
        level = more_frequent(levels.get(cp, 0), levels.get(unified, 0))
        if level:
            levels[cp] = level

    outside = sorted(cp for cp in levels if not any(first <= cp <= last for first, last in BLOCKS))
    for cp in outside:
        del levels[cp]
    report = {"version": version, "copyright": copyright_line, "raised": raised, "outside": outside,
              "standards": collections.Counter(listed_in[cp] for cp in levels if cp in listed_in),
              "frequency_sizes": collections.Counter(frequency.values()),
              "compatibility": collections.Counter(level for cp, level in levels.items() if cp in compatibility)}
    return levels, report


# --- Output ---------------------------------------------------------------------------------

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


def packed(levels, first, last):
    nibbles = [levels.get(cp, 0) for cp in range(first, last + 1)]
    if len(nibbles) % 2:
        nibbles.append(0)
    return [nibbles[i] | nibbles[i + 1] << 4 for i in range(0, len(nibbles), 2)]


def permission_notice(copyright_text):
    start = copyright_text.find("COPYRIGHT AND PERMISSION NOTICE")
    if start < 0:
        fail("the package's copyright file holds no Unicode permission notice")
    return [line.strip() for line in copyright_text[start:].strip().splitlines()]


def write_tables(levels, report, blocks, package_version, copyright_text, path):
    sizes = collections.Counter(levels.values())
    table_bytes = sum(len(packed(levels, first, last)) for first, last in blocks)
    lines = [
        "// Generated by scripts/han_frequency.py: do not edit by hand, run the script again.",
        "// How often running text meets each Han character, graded 0-6 (see HanFrequency.h) from the",
        "// Unihan data of Unicode %s in Debian's %s %s: kFrequency, kTGH, kJoyoKanji," % (
            report["version"], PACKAGE, package_version),
        "// kJinmeiyoKanji, kKoreanEducationHanja, kSimplifiedVariant and kTraditionalVariant, and",
        "// UnicodeData.txt's decompositions of the compatibility ideographs. This table is derived from",
        "// those data files, %s, under the Unicode licence (Unicode-DFS), whose" % report["copyright"],
        "// notice the package's copyright file gives as:",
        "//",
    ]
    lines += [("//   " + line).rstrip() for line in permission_notice(copyright_text)]
    lines += ["", '#include "reader/HanFrequency.h"', "", "namespace tidewell {", "", "namespace {", "",
              "// %d bytes: two code points a byte, the lower one in the low nibble." % table_bytes, ""]
    row = 64
    for first, last in blocks:
        data = packed(levels, first, last)
        lines.append("// U+%04X..U+%04X" % (first, last))
        lines.append("constexpr uint8_t kLevels%04X[] =" % first)
        for start in range(0, len(data), row // 2):
            lines.append("    %s // U+%04X" % (bytes_literal(data[start:start + row // 2]), first + 2 * start))
        lines[-1] = lines[-1].replace(" //", "; //", 1)
        lines.append("static_assert(sizeof(kLevels%04X) == %d + 1);" % (first, len(data)))
        lines.append("")
    lines.append("constexpr HanFrequencyBlock kBlocks[] = {")
    for first, last in blocks:
        lines.append("    {0x%04X, 0x%04X, kLevels%04X}," % (first, last, first))
    lines += ["};", "",
              "constexpr int kLevelSizes[] = {%s};" % ", ".join(str(sizes[level]) for level in range(1, 7)), "",
              "} // namespace", "",
              "std::span<const HanFrequencyBlock> HanFrequencyBlocks()", "{", "    return kBlocks;", "}", "",
              "int HanFrequencyLevelSize(int level)", "{",
              "    return level >= 1 && level <= 6 ? kLevelSizes[level - 1] : 0;", "}", "",
              "} // namespace tidewell", ""]
    with open(path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines))
    return table_bytes, sizes


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--deb", help="the %s package to read (default: apt-get download it)" % PACKAGE)
    parser.add_argument("--output", default=os.path.join(root, "reader", "HanFrequency_tables.cpp"))
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        deb = arguments.deb or download(folder)
        package_version = deb_field(deb, "Version")
        files = read_deb(deb)
    levels, report = grade(files)
    blocks = BLOCKS
    table_bytes, sizes = write_tables(levels, report, blocks, package_version, files["copyright"], arguments.output)
    print("%s %s, Unicode %s: %d bytes in %d blocks" % (PACKAGE, package_version, report["version"], table_bytes,
                                                         len(blocks)), file=sys.stderr)
    print("kFrequency's own levels 1-5: %s" % " ".join(str(report["frequency_sizes"][level]) for level in range(1, 6)),
          file=sys.stderr)
    print("levels 1-6: %s" % " ".join(str(sizes[level]) for level in range(1, 7)), file=sys.stderr)
    print("level 6 by list (in list order, each once): %s" % " ".join(
        "%s %d" % (field, report["standards"][field]) for field in STANDARD_FIELDS), file=sys.stderr)
    print("compatibility ideographs by level 1-6: %s" % " ".join(
        str(report["compatibility"][level]) for level in range(1, 7)), file=sys.stderr)
    print("left at 0 beyond the blocks: %d, %s" % (len(report["outside"]), "".join(map(chr, report["outside"]))),
          file=sys.stderr)
    print("Simplified forms raised to a Traditional variant's level: %s" % " ".join(
        "%s%d>%d" % (chr(cp), own, best) for cp, own, best in sorted(report["raised"])), file=sys.stderr)


if __name__ == "__main__":
    try:
        main()
    except Failure as error:
        sys.exit("han_frequency.py: %s" % error)
