#!/usr/bin/env bash
# Writes starting inputs of realistic size for one fuzz target into a corpus folder:
#   fuzz/seeds.sh <target> <corpus folder>
# Inputs are taken from the project's fixtures and SQL tests, or made here at the sizes the
# program meets (a 200-item feed, a whole statement script, a filter of a thousand terms), so the
# fuzzer starts from inputs long enough to reach faults that only long inputs show.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="$1"
corpus="$2"
mkdir -p "$corpus"

# The SQL of every record of the .test files, one statement a file, then each file's statements
# as one script.
sql_statements() { # prefix
  local prefix="$1" n=0
  for file in "$root"/tests/sql/*/*.test; do
    local base
    base=$(basename "$file" .test)
    awk -v out="$corpus/sql-$base-" -v prefix="$prefix" '
      function flush() { if (sql != "") { n++; f = out n; printf "%s%s", prefix, sql > f; close(f); all = all sql ";\n" } sql = ""; insql = 0 }
      /^(statement|query|columns)/ { flush(); insql = 1; next }
      /^----/ || /^$/ { flush(); next }
      /^#/ { next }
      insql { sql = (sql == "" ? $0 : sql "\n" $0) }
      END { flush(); f = out "script"; printf "%s%s", prefix, all > f; close(f) }
    ' "$file"
    n=$((n + 1))
  done
}

# A filter of the size the reader builds for a folder of many feeds, and a long OR chain.
sql_filters() {
  local terms="" i
  for i in $(seq 1 200); do terms+="${terms:+ OR }(feedid=$i)"; done
  printf '\0(%s) AND (isread=0)' "$terms" >"$corpus/filter-folder"
  terms=""
  for i in $(seq 1 1000); do terms+="${terms:+ OR }a=$i"; done
  printf '\0%s' "$terms" >"$corpus/filter-or-chain"
  printf '\1(title LIKE '"'"'%%news%%'"'"') AND (stamp >= '"'"'20260101000000'"'"') AND NOT (isread=1)' \
    >"$corpus/filter-like"
  # Long chains of each binary operator: each chain is one node, however long it grows.
  terms=""
  for i in $(seq 1 1000); do terms+="${terms:+ * }$((i % 3 + 1))${terms:+ / $((i % 3 + 1))}"; done
  printf '\0Amount = %s' "$terms" >"$corpus/filter-term-chain"
  terms=""
  for i in $(seq 1 1000); do terms+="${terms:+ + }Id"; done
  printf '\0Big < %s' "$terms" >"$corpus/filter-sum-chain"
  terms=""
  for i in $(seq 1 1000); do terms+="${terms:+ || }Name"; done
  printf '\1%s LIKE '"'"'%%a%%'"'"'' "$terms" >"$corpus/filter-concat-chain"
  # The condition after the last " WHERE " of each statement's first line that has one, found by
  # one awk for all files: a process per file takes minutes where starting one is slow.
  local statements=("$corpus"/sql-*) file where
  [ -f "${statements[0]}" ] || return 0
  while IFS=$'\t' read -r file where; do
    [ -n "$where" ] && printf '\0%s' "$where" >"$file.where"
  done < <(awk 'FNR == 1 { found = 0 }
                !found && match($0, /.* WHERE /) { found = 1; print FILENAME "\t" substr($0, RLENGTH + 1) }' \
             "${statements[@]}")
  rm -f "${statements[@]}"
}

# An RSS 2.0 feed of 200 items with the sizes of real ones (about 150 KB), and an Atom feed.
big_feeds() {
  {
    printf '<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0"><channel>\n'
    printf '<title>Zprávy &amp; weby</title><link>https://example.org/</link><description>Seed feed</description>\n'
    for i in $(seq 1 200); do
      printf '<item><title>Item %d: a title of about sixty characters, with čeština</title>\n' "$i"
      printf '<link>https://example.org/news/2026/12/%d/an-article-with-a-long-address.html</link>\n' "$i"
      printf '<guid isPermaLink="false">tag:example.org,2026:%d</guid><pubDate>Sun, 13 Dec 2026 08:%02d:00 +0100</pubDate>\n' "$i" $((i % 60))
      printf '<description><![CDATA[<p>Paragraph %d of a description about five hundred characters long. ' "$i"
      printf 'It holds <b>markup</b>, <a href="https://example.org/%d">links</a>, entities &amp;amp; and text ' "$i"
      printf 'that goes on for a while, as descriptions in the wild do, sometimes with an image ' 
      printf '<img src="https://example.org/img/%d.png" alt="x"> and a list <ul><li>one</li><li>two</li></ul>.</p>]]></description>\n' "$i"
      printf '<author>editor@example.org (Editor)</author><category>News</category></item>\n'
    done
    printf '</channel></rss>\n'
  } >"$corpus/rss2-200-items.xml"
  {
    printf '<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom">\n'
    printf '<title>Atom seed</title><link href="https://example.org/"/><updated>2026-12-13T08:00:00Z</updated>\n'
    for i in $(seq 1 50); do
      printf '<entry><title type="html">Entry %d &lt;i&gt;x&lt;/i&gt;</title><link rel="alternate" href="https://example.org/e/%d"/>' "$i" "$i"
      printf '<id>urn:uuid:%08d</id><updated>2026-12-13T08:%02d:00Z</updated><author><name>A. Writer</name></author>' "$i" $((i % 60))
      printf '<summary type="html">&lt;p&gt;Summary %d with &amp;amp; entities&lt;/p&gt;</summary></entry>\n' "$i"
    done
    printf '</feed>\n'
  } >"$corpus/atom-50-entries.xml"
}

# Feeds as they come broken from the wild, mended before the parse: a bare "&", references without
# ";", legacy names of HTML, control characters, references to characters XML forbids, bytes of
# Windows-1252 in a feed that says it is UTF-8 or declares no charset, C1 characters, a document
# type whose names are partly unseen, and bytes that a single-byte charset leaves undefined. Then
# feeds whose charset is found otherwise: Polish capitals in windows-1250 that make UTF-8 by
# chance, a byte-order mark against the declaration, US-ASCII holding other bytes, the multi-byte
# charsets of Asia, and the charset of an HTTP answer (a first line "Content-Type: ...").
broken_feeds() {
  local i
  {
    printf '<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0"><channel><title>Q&A \x93news\x94 caf\xe9</title>\n'
    for i in $(seq 1 200); do
      printf '<item><title>Tom & Jerry %d &#8217s &copy %d &nbsp&amp&eacute \x0c\x01&#12;&#0;&#xD800;&#150;</title>' "$i" "$i"
      printf '<link>https://example.org/?id=%d&page=2&copy=3&notify</link>' "$i"
      printf '<description>&lt;p&gt;R&amp;D \x92 &#x80; <![CDATA[<b>&bogus; & \x85</b>]]> &#x2019&#65 &lt;!-- open</description></item>\n'
    done
    printf '</channel></rss>\n'
  } >"$corpus/rss2-200-broken-items.xml"
  printf '<?xml version="1.0"?>\n<!DOCTYPE rss SYSTEM "rss.dtd" [<!ENTITY %% pe "<!ENTITY zz \x27Z\x27>"> %%pe; <!ENTITY co "Co">]>\n<rss version="2.0"><channel><title>a&y;b&co;&nbsp;c & d</title><item><title>&#X41&#x;&#;</title></item></channel></rss>\n' \
    >"$corpus/doctype-unseen.xml"
  printf '<rss version="2.0"><channel><title>Caf\xe9 \x93news\x94</title>\n<item><title>\xc5\xbdlu\xc5\xa5ou\xc4\x8dk\xc3\xbd \xe2\x80\x99 \xf0\x9f\x98\x80 \xe2\x88\x9e \xe2\x89\x88</title></item>\n<item><title>caf\xe9</title></item></channel></rss>\n' \
    >"$corpus/undeclared-utf8-stray-bytes.xml"
  printf '<?xml version="1.0"?><rss version="2.0"><channel><title>ZA\xaf\xd3\xa3\xc6 G\xca\x8cL\xa5 JA\x8f\xd1</title>\n<item><title>\x8elu\x81\x9dou\xe8k\xfd k\xf9\xf2 \x98</title></item></channel></rss>\n' \
    >"$corpus/undeclared-windows-1250-undefined.xml"
  printf '<?xml version="1.0" encoding="windows-1250"?>\n<rss version="2.0"><channel><title>\x8elu\x9dou\xe8k\xfd</title>\n<item><title>k\xf9\x81\xf2 \x83\x88\x90\x98</title></item></channel></rss>\n' \
    >"$corpus/windows-1250-undefined.xml"
  printf '<?xml version="1.0" encoding="windows-1252"?>\n<rss version="2.0"><channel><title>Cr\xe8me \x93br\xfbl\xe9e\x94</title>\n<item><title>Don\x92t \x81\x8d\x8f\x90\x9d</title></item></channel></rss>\n' \
    >"$corpus/windows-1252-undefined.xml"
  {
    printf '<?xml version="1.0"?>\n<rss version="2.0"><channel><title>Sport</title>\n'
    for i in $(seq 1 50); do
      printf '<item><title>P\xd3\xa3FINA\xa3 %d</title><description>WSP\xd3\xa3PRACA, R\xd3\xafNE, P\xd3\x8fNO</description></item>\n' "$i"
      printf '<item><title>G\xd3RNIK \x96 RUCH %d</title><description>\xe2\x80\x9cReal\xe2\x80\x9d \xd3\x98\xd0\xbb\xd0\xb5\xd0\xbc caf\xe9</description></item>\n' "$i"
    done
    printf '</channel></rss>\n'
  } >"$corpus/undeclared-polish-capitals.xml"
  printf '\xef\xbb\xbf<?xml version="1.0" encoding="windows-1252"?>\n<rss version="2.0"><channel><title>T\xc5\x8dky\xc5\x8d</title>\n<item><title>\xc5\x8csaka \xe2\x80\x93 caf\xe9</title></item></channel></rss>\n' \
    >"$corpus/utf8-mark-against-declaration.xml"
  { printf '\xff\xfe'; printf '<?xml version="1.0" encoding="iso-8859-2"?>\n<rss version="2.0"><channel><title>T\xc5\x8dky\xc5\x8d</title>\n<item><title>\xc5\xbb\xc3\xb3\xc5\x82w</title></item></channel></rss>\n' |
      iconv -f UTF-8 -t UTF-16LE; } \
    >"$corpus/utf16-mark-against-declaration.xml"
  printf '<?xml version="1.0" encoding="US-ASCII"?>\n<rss version="2.0"><channel><title>Caf\xc3\xa9 M\xfcller</title>\n<item><title>\xe6\x9d\xb1\xe4\xba\xac \x93x\x94</title></item></channel></rss>\n' \
    >"$corpus/us-ascii-other-bytes.xml"
  printf '<?xml version="1.0" encoding="GBK"?>\n<rss version="2.0"><channel><title>\xd6\xd0\xce\xc4</title>\n<item><title>\xd0\xc2\xce\xc5 \x81\x40</title></item></channel></rss>\n' \
    >"$corpus/gbk.xml"
  printf '<?xml version="1.0" encoding="Big5"?>\n<rss version="2.0"><channel><title>\xa4\xa4\xa4\xe5</title>\n<item><title>\xb7\x73\xbb\x44</title></item></channel></rss>\n' \
    >"$corpus/big5.xml"
  printf 'Content-Type: application/rss+xml; charset=windows-1251\n<rss version="2.0"><channel><title>\xcd\xee\xe2\xee\xf1\xf2\xe8</title>\n<item><title>\xcf\xee\xe3\xee\xe4\xe0</title></item></channel></rss>\n' \
    >"$corpus/http-windows-1251.xml"
  printf 'Content-Type: text/xml; charset="KOI8-R"\n<?xml version="1.0"?>\n<rss version="2.0"><channel><title>\xee\xcf\xd7\xcf\xd3\xd4\xc9</title>\n<item><title>caf\xe9</title></item></channel></rss>\n' \
    >"$corpus/http-koi8-r.xml"
  printf 'Content-Type: application/xml; charset=utf-16\n<rss version="2.0"><channel><title>ASCII</title>\n<item><title>caf\xe9</title></item></channel></rss>\n' \
    >"$corpus/http-charset-markup-would-not-read.xml"
  # Labels read as browsers read them (Windows extensions, a byte that begins no character), text of
  # UTF-8 under another answer, and the charsets a feed was read in last time and before.
  printf '<?xml version="1.0" encoding="Shift_JIS"?>\n<rss version="2.0"><channel><title>\x93\x8c\x8b\x9e</title>\n<item><title>\x87\x40\x94\xd4 \x94\x67\x81\x60 \xfb\xfc</title></item>\n<item><title>\x93\x8c\x81\x20\x8b\x9e</title></item></channel></rss>\n' \
    >"$corpus/shift-jis-extension-bad-byte.xml"
  printf '<?xml version="1.0" encoding="euc-kr"?>\n<rss version="2.0"><channel><title>\x8c\x63\xb9\xe6</title>\n<item><title>\xb4\xba\xbd\xba \xff</title></item></channel></rss>\n' \
    >"$corpus/euc-kr-extension.xml"
  printf 'Content-Type: text/xml; charset=windows-1252\n<rss version="2.0"><channel><title>P\xc5\x99\xc3\xadli\xc5\xa1</title>\n<item><title>\xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd</title></item></channel></rss>\n' \
    >"$corpus/http-utf8-under-windows-1252.xml"
  printf 'Content-Type: text/xml\nLast-Charset: windows-1251\n<rss version="2.0"><channel><title>\xcd\xee\xe2\xee\xf1\xf2\xe8</title>\n<item><title>\xcf\xee\xe3\xee\xe4\xe0</title></item></channel></rss>\n' \
    >"$corpus/last-charset-windows-1251.xml"
  printf 'Content-Type: text/xml\nLast-Charset: koi8-r\nEarlier-Charsets: windows-1251 Shift_JIS iso-8859-1\n<?xml version="1.0" encoding="koi8-r"?>\n<rss version="2.0"><channel><title>\xcd\xee\xe2\xee\xf1\xf2\xe8</title>\n<item><title>\xcf\xee\xe3\xee\xe4\xe0</title></item></channel></rss>\n' \
    >"$corpus/earlier-charsets.xml"
  printf '<rss version="2.0"><channel><title>Site <b>name</b></title></channel><item><title>\xd7\x99\xd7\xa9 <a href="x">\xd7\x91</a><BR /></title><description><div dir="rtl">x <b>y</b></div></description></item></rss>\n' \
    >"$corpus/markup-in-titles-items-beside-channel.xml"
  # Namespaces servers write on a feed's own elements, beside elements of other namespaces.
  printf '<rss version="2.0" xmlns="http://www.w3.org/2005/Atom" xmlns:atom="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/"><channel><title>T</title><link>http://site.example/</link><atom:link href="http://site.example/rss" rel="self"/>\n<item><title>one</title><title xmlns="http://example.com/other">x</title><media:title>m</media:title></item>\n<item xmlns="http://example.com/custom"><title>two</title><description>d</description></item>\n</channel></rss>\n' \
    >"$corpus/stray-namespaces.xml"
  # Items the scan for the cut of earlier readings counts otherwise than the parse.
  { printf 'Last-Charset: windows-1251\n<!DOCTYPE rss [<!ENTITY later "<item><title>z</title></item>">]>\n<rss version="2.0" xmlns:x="urn:x"><channel><title>Site</title>\n<x:item><x:title>\xd7</x:title></x:item>\n'
    for i in 1 2 3 4 5; do printf '<item><title>\xcd\xee\xe2\xee\xf1\xf2\xe8 %d</title></item>\n' "$i"; done
    printf '</channel></rss>\n'; } >"$corpus/items-the-cut-misreads.xml"
}

# Texts as the cleaner meets them in titles and descriptions: a "<" that starts no tag, script and
# style, numeric references of every form, and a long description of them all.
cleaner_texts() {
  printf 'x < y, and <b>bold</b> after; if x<5 then y>2; a <= b' >"$corpus/text-less-than"
  printf '<p>Text</p><style>p{color:red}</style><SCRIPT type="x">if (a<b) x("</p>");</SCRIPT ><p>after</p><!-- a > b -->' \
    >"$corpus/text-script-style"
  printf 'Tom &#38 Jerry; the film, &#169 2025, x&#x41y, C&#Sharp, &#128;&#0;&#xD800;&#1114112;&#99999999999999999999;&#' \
    >"$corpus/text-numeric"
  printf 'Visible <!-- open <b>bold</b> <!--> <!---> a <!-- x --!> b <!---->c <!-- never closed' >"$corpus/text-comments"
  local i
  {
    for i in $(seq 1 60); do
      printf '<p>Part %d: 1 <%d &amp; &#%d x&#x%x; <script>var s%d = "<b>";</script><i>i</i> &copy %d</p>\n' \
        "$i" "$i" $((i * 37)) $((i * 91)) "$i" "$i"
    done
  } >"$corpus/text-long-description"
}

# LIKE patterns against texts of a memo's size: a title pattern and a 3 KB description.
like_texts() {
  local text="" i
  for i in $(seq 1 40); do text+="Sentence $i of a description, with news about the release of 2026. "; done
  printf '\0%%news%%2026%%\0%s' "$text" >"$corpus/like-description"
  printf '\1%%A%%B%%C%%D%%E%%F%%\0%s' "$text" >"$corpus/like-many-wildcards"
  printf '\0_%%_%%_%%_%%x\0%s' "$text" >"$corpus/like-no-match"
  # The news list's search with a typed "%", escaped by a backslash; other escapes, a bad one.
  printf '\5%%zzz\\%%%%\0%s\0\\' "$text" >"$corpus/like-escaped-search"
  printf '\5%%2026!%%%%!_!!%%\0%s 2026%% off_!\0!' "$text" >"$corpus/like-escaped-many"
  printf '\4%%%%5%%_\0%s\0%%' "$text" >"$corpus/like-escape-wildcard"
  printf '\4news!x%%\0%s\0!' "$text" >"$corpus/like-escape-refused"
}

# A web page as the preview builder and the feed-link search meet one: item link, title and
# Content-Type, each ended by a zero byte, then the page (about 60 KB).
big_page() {
  {
    printf 'https://example.org/news/1.html\0An item title\0text/html; charset=utf-8\0'
    printf '<!DOCTYPE html>\n<html lang="cs"><head><meta charset="utf-8"><title>Page</title>\n'
    printf '<link rel="alternate" type="application/rss+xml" title="RSS" href="/feed.xml">\n'
    printf '<link rel="alternate" type="application/atom+xml" href="https://example.org/atom">\n'
    printf '<style>body { font: 12px sans-serif }</style><script>var x = "<p>";</script></head><body>\n'
    for i in $(seq 1 150); do
      printf '<div class="article"><h2><a href="/a/%d">Heading %d</a></h2><p>Text of paragraph %d, ' "$i" "$i" "$i"
      printf 'with <em>emphasis</em>, &nbsp;entities&amp; and <a href="javascript:alert(1)">a script link</a>, ' 
      printf '<img src="/i/%d.jpg" onerror="x()"> and more words to make a real page.</p></div>\n' "$i"
    done
    printf '</body></html>\n'
  } >"$corpus/page-150-articles"
}

# Feed lists of the size a reader with many subscriptions exports: 1,000 feeds in 25 folders
# as OPML (about 200 KB, two levels deep), and 300 feeds in each of the three other formats.
big_lists() {
  {
    printf '<?xml version="1.0" encoding="utf-8"?>\n<opml version="2.0"><head><title>Seed</title></head><body>\n'
    for f in $(seq 1 25); do
      printf '<outline text="Složka %d" title="Složka %d">\n<outline title="Podsložka %d">\n' "$f" "$f" "$f"
      for i in $(seq 1 40); do
        printf '<outline type="rss" text="Feed %d.%d &amp; zprávy" title="Feed %d.%d &amp; zprávy" description="About feed %d, with &lt;b&gt;markup&lt;/b&gt;" ' "$f" "$i" "$f" "$i" "$i"
        printf 'xmlUrl="https://site%d.example.org/rss?cat=%d&amp;n=20" htmlUrl="https://site%d.example.org/"/>\n' "$i" "$f" "$i"
      done
      printf '</outline>\n</outline>\n'
    done
    printf '</body></opml>\n'
  } >"$corpus/opml-1000-feeds.opml"
  {
    printf '<?xml version="1.0" encoding="utf-8"?>\n<list>\n<feeds>\n'
    for i in $(seq 1 300); do
      printf '<feed><title>Feed %d</title><link>https://site%d.example.org/rss</link><group>\\Group %d</group>' "$i" "$i" $((i % 12))
      printf '<description><![CDATA[Description of feed %d & more]]></description></feed>\n' "$i"
    done
    printf '</feeds>\n</list>\n'
  } >"$corpus/feeds-300.xml"
  sed 's/<feeds>/<channels>/; s/<\/feeds>/<\/channels>/' "$corpus/feeds-300.xml" >"$corpus/first-child-300.xml"
  {
    printf '<?xml version="1.0"?>\n<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:dc="http://purl.org/dc/elements/1.1/"><rdf:Seq>\n'
    for i in $(seq 1 300); do
      printf '<rdf:Description about="https://site%d.example.org/rss"><dc:title>Feed %d</dc:title><dc:description>About %d</dc:description></rdf:Description>\n' "$i" "$i" "$i"
    done
    printf '</rdf:Seq></rdf:RDF>\n'
  } >"$corpus/rdf-300.xml"
}

# Inputs of the writer's round trip: bytes the target turns into folder and feed calls, some
# plain, some with markup, references and bytes that are no UTF-8.
round_trip_seeds() {
  head -c 4096 "$root/tests/fixtures/lists/quiterss.opml" >"$corpus/text-quiterss"
  printf 'Fri, 11 Dec 2026\x00\x02Caf\xc3\xa9 \xc2\xa9 "x"\x00\x02<b>&amp;\x00https://example.org/?a=1&b=2\x01\x00\xff\xfe\x01\x02' \
    >"$corpus/text-markup"
  for n in 1 2 3; do
    LC_ALL=C awk -v n="$n" 'BEGIN { srand(n); for (i = 0; i < n * 2048; i++) printf "%c", int(rand() * 256) }' \
      >"$corpus/bytes-$n"
  done
}

# The texts of the charset corpus in each charset they are listed with, alone and as feeds that
# name no charset, and a feed of 6 MB whose first bytes past ASCII stand at its end.
charset_texts() {
  local n=0 language charsets text charset
  while IFS='|' read -r language charsets text; do
    case "$language" in '#'*|'') continue ;; esac
    for charset in $charsets; do
      n=$((n + 1))
      printf '%s' "${text# }" | iconv -f UTF-8 -t "$charset" >"$corpus/text-$n" 2>/dev/null || continue
      { printf '<?xml version="1.0"?>\n<rss version="2.0"><channel><item><title>'
        cat "$corpus/text-$n"
        printf '</title></item></channel></rss>\n'; } >"$corpus/feed-$n.xml"
    done
  done <"$root/tests/fixtures/charsets/undeclared-texts.txt"
  { for i in $(seq 1 60000); do printf '<item><title>Item %d</title><link>https://example.org/%d</link></item>\n' "$i" "$i"; done
    cat "$corpus/text-1"; } >"$corpus/feed-late-text.xml"
  # What a feed's row and its answer say beside its bytes.
  { printf 'Answered: iso-8859-1\nStored: windows-1252\nStored-Before: windows-1252 UTF-8 windows-1250\nFallback: windows-1250\n'
    cat "$corpus/feed-2.xml"; } >"$corpus/feed-with-hints.xml"
  { printf 'Answered: koi8-r\nStored: ISO-8859-4\nFallback: windows-1251\n'; cat "$corpus/feed-40.xml"; } >"$corpus/feed-answered.xml"
  # Items whole, with links, guids and descriptions whose escaped markup holds addresses, on a
  # country's address.
  { printf 'Stored: windows-1252\nFallback: windows-1250\nAddress: https://zpravy.example.cz/rss\n'
    printf '<?xml version="1.0"?>\n<rss version="2.0"><channel><title>Zpr\xE1vy</title>\n'
    for i in 1 2 3 4 5 6; do
      printf '<item><title>P\xF8ijd\x9Ete %d</title><link>https://news.example.com/de/%d</link><guid>https://news.example.com/es/%d</guid>' "$i" "$i" "$i"
      printf '<description>&lt;a href="https://news.example.com/net/%d"&gt;\x8Akoda&lt;/a&gt; <![CDATA[<b>\xC8esk\xE1</b>]]></description></item>\n' "$i"
    done
    printf '</channel></rss>\n'; } >"$corpus/feed-whole-items.xml"
}

case "$name" in
  table_file|temp_table) cp -n "$root"/tests/fixtures/tables/*.dat "$corpus"/ ;;
  filters_file) cp -n "$root"/tests/fixtures/filters/*.dat "$corpus"/ ;;
  feed_parser) cp -n "$root"/tests/fixtures/feeds/*.xml "$corpus"/ && big_feeds && broken_feeds ;;
  reader_text) cp -n "$root"/tests/fixtures/feeds/*.xml "$corpus"/ && big_feeds && cleaner_texts ;;
  preview) big_page ;;
  like) like_texts ;;
  feed_list_opml|feed_list_feeds|feed_list_first_child|feed_list_rdf)
    cp -n "$root"/tests/fixtures/lists/* "$corpus"/ && big_lists ;;
  opml_round_trip) round_trip_seeds ;;
  sql_processor|sql_param_names) sql_statements "" ;;
  sql_filter) sql_statements "" && sql_filters ;;
  update_description)
    printf 'version=30\r\nmessage=Nová verze přináší rychlejší zjišťování zdrojů, opravy chyb a nové ikony.\r\nurl=https://tidewell.example/download/2b10\r\n' \
      >"$corpus/update-newer"
    printf '\xEF\xBB\xBFversion=29\nchannel=stable\n' >"$corpus/update-current"
    { printf 'version=31\nmessage='; head -c 16000 /dev/zero | tr '\0' 'x'; printf '\nurl=http://tidewell.example/\n'; } \
      >"$corpus/update-long-message" ;;
  dropped_url)
    printf 'http://news.example.org/feeds/world.xml?format=rss&lang=cs\r\nhttp://news.example.org/\r\n' >"$corpus/uri-list"
    printf '|||h\0t\0t\0p\0:\0/\0/\0a\0.\0e\0x\0/\0\n\0T\0i\0t\0l\0e\0' >"$corpus/moz-url"
    printf '[InternetShortcut]\r\nIDList=\r\nURL=https://news.example.org/rss.php?cat=12\r\nIconIndex=0\r\n' >"$corpus/shortcut"
    { printf '|||||||||'; head -c 3000 /dev/zero | tr '\0' 'w'; printf ' see https://example.org/feed.xml'; } >"$corpus/long-text" ;;
  profile_answer)
    printf 'VERIFIED\rPráce a škola\rJan Novák\rY' >"$corpus/connect"
    printf 'ONLYPUBLIC\rZprávy\rEva\rN' >"$corpus/guest"
    { printf 'VALIDDATA\r<?xml version="1.0" encoding="windows-1250"?>\r\n<opml version="1.1">\r\n<head>\r\n<title>Tidewell (global backup)</title>\r\n</head>\r\n<body>\r\n<outline title="Zpr\xe1vy">\r\n'
      for i in $(seq 1 40); do printf '<outline title="Feed %d" description="News &amp; more" type="rss" xmlUrl="https://news.example.org/rss.php?cat=%d&amp;lang=cs" />\r\n' "$i" "$i"; done
      printf '</outline>\r\n</body>\r\n</opml>\r\n'; } >"$corpus/download"
    printf 'NOTVERIFIED' >"$corpus/refused"
    printf '<html><body>502 Bad Gateway</body></html>\r\n' >"$corpus/proxy-page" ;;
  web_request)
    # Requests as browsers send them: a request line, headers, an empty line and the body.
    printf 'GET /subscription/add?url=http%%3A%%2F%%2Fnews.example.org%%2Ffeeds%%2Fworld.xml%%3Fformat%%3Drss%%26lang%%3Dcs HTTP/1.1\r\nHost: 127.0.0.1:5335\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\nAccept: text/html\r\nReferer: https://catalogue.example.org/feeds\r\n\r\n' >"$corpus/subscription"
    printf 'GET /Subscription/ADD?url=http://news.example.org/rss.php?cat=12&sort=new&q=%%C4%%8Desk%%C3%%A9+zpr%%C3%%A1vy HTTP/1.1\r\nHost: localhost:5335\r\n\r\n' >"$corpus/raw-address"
    printf 'GET /mobileprofile/add?pid=a7Kx9QmZ2 HTTP/1.0\r\n\r\n' >"$corpus/profile"
    printf 'POST /subscription/add HTTP/1.1\r\nHost: 127.0.0.1:5335\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8\r\nContent-Length: 40\r\n\r\nurl=https%%3A%%2F%%2Fexample.org%%2Fatom.xml' >"$corpus/form"
    printf 'POST /subscription/add?url=http://a.example/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n\r\nurl=http://b.example/' >"$corpus/plain-body"
    { printf 'GET /subscription/add?url=https://example.org/'; head -c 600 /dev/zero | tr '\0' 'x'; printf ' HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'; } >"$corpus/long" ;;
  catalogue_answer)
    # A category's answer of the size the catalogue sends, a keyword's answer, the language list.
    { printf '<?xml version="1.0" encoding="windows-1250"?>\n<catalogue><cats>\n'
      for i in $(seq 1 60); do printf '<item><title>Kategorie %d (%d)</title><catid>%d</catid><count>%d</count></item>\n' "$i" "$((i * 7))" "$((100 + i))" "$((i * 7))"; done
      printf '</cats><feeds>\n'
      for i in $(seq 1 400); do printf '<item><title>Zpr\xe1vy a koment\xe1\xf8e %d</title><language>cz</language><group>\\Zpr\xe1vy\\Dom\xe1c\xed</group><link>http://news%d.example.org/rss.php?cat=%d&amp;lang=cs</link></item>\n' "$i" "$i" "$i"; done
      printf '</feeds></catalogue>\n'; } >"$corpus/category"
    printf '<catalogue><feeds><item><title><![CDATA[Sport & hry]]></title><language/><group>\\Sport</group><link>https://sport.example/atom.xml</link></item></feeds></catalogue>' \
      >"$corpus/search"
    printf 'cz,\xc4\x8ce\xc5\xa1tina\r\nen,English\r\nsk,Sloven\xc4\x8dina\r\nde,Deutsch\r\npl,Polski\r\n' >"$corpus/languages" ;;
  smtp_reply)
    printf '220 mail.example.org ESMTP ready\r\n' >"$corpus/greeting"
    printf '250-mail.example.org\r\n250-PIPELINING\r\n250-SIZE 52428800\r\n250-8BITMIME\r\n250-ENHANCEDSTATUSCODES\r\n250 SMTPUTF8\r\n' \
      >"$corpus/ehlo"
    printf '550 5.1.1 <nobody@example.org>: Recipient address rejected: User unknown in local recipient table\r\n' \
      >"$corpus/rejected"
    printf '250-mail.example.org\r\n250 ok\rX\r\n' >"$corpus/lone-cr" ;;
  mail_message)
    { printf 'Nová verze: zjišťování zdrojů\0Zprávy &amp; weby\0https://example.org/news/2026/12/13/an-article.html?a=1&b=2\0Čtenář\0<a@example.org>, <b@example.org>\0'
      for i in $(seq 1 40); do printf 'Odstavec %d popisu s češtinou, = znaky a dlouhými řádky, které se musí zalomit.\r\n' "$i"; done
      printf '\r<@SUBJECT@>Sport'; } >"$corpus/czech-item"
    printf 'Title\r\nBcc: x@y\0Feed\n\0http://x/\0Name\r\n\0<a@x\r\n>, <b@y>\0日本語のテキスト' >"$corpus/breaks" ;;
  wave_header)
    # A second of 16-bit mono sound at 22,050 Hz with an INFO list before its data, as editors save it.
    { printf 'RIFF\x6c\xac\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x22\x56\x00\x00\x44\xac\x00\x00\x02\x00\x10\x00'
      printf 'LIST\x1a\x00\x00\x00INFOISFT\x0e\x00\x00\x00Lavf58.76.100\x00'
      printf 'data\x44\xac\x00\x00'; head -c 44100 /dev/zero; } >"$corpus/bubble" ;;
  charset_detect) charset_texts ;;
  home_template)
    printf 'Item title\0https://example.org/item\0Open\0<html>\n<title><@appname@> <@AppVersion@></title>\n<@newcnt;bold@>\n<@list;5;_blank;yes;all@>\n<@getfoldername;4@> <@getfeedname;9@>\n</html>\n' \
      >"$corpus/home-page" ;;
esac
