// The news list's and the content view's rules as plain functions, by tables of cases.
#include "tests/ui/UiTest.h"

#include "ui/main/NewsList.h"
#include "ui/main/NewsListModel.h"

#include <QImage>
#include <QPainter>

using namespace tidewell;

// Feeds stored texts, keys, stamps and addresses to the functions behind the news list and the
// content view, and compares what they return. In most tests a _data slot fills a table of
// QStrings and the slot of the same name fetches one row, converts it to std::string, calls the
// function and turns the result back through Q. The date and marker tests fill a ReaderState by
// hand, so that the clock plays no part. The last pair of slots compares painted images instead of
// texts.
Q_DECLARE_METATYPE(std::string)

namespace {

// Reads the bytes as UTF-8, so accented texts compare rightly and a failed comparison prints them
// legibly.
QString Q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// No state passes between the slots; each table row is run as a test of its own.
class NewsList_test : public QObject {
    Q_OBJECT
private slots:
    // A stored layout is the sort field, the direction and two flags, each closed by "]", then
    // columns as number|width, each closed by ";". What is read is written back in full, so a
    // default that was filled in shows up in the text.
    void LayoutsReadAndWriteTheirStoredText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("index");
        QTest::newRow("empty gives the default columns")
            << "" << "getdate]DESC]N]N]1|220;2|100;4|100;3|100;" << "getdate_r";
        // The columns and the sorting fall back separately: the blanks give the default columns,
        // while title, ASC and both flags are kept.
        QTest::newRow("no columns give the default ones")
            << "title]ASC]Y]Y]  " << "title]ASC]Y]Y]1|220;2|100;4|100;3|100;" << "title";
        QTest::newRow("ascending pubdate with stripes") << "pubdate]ASC]Y]N]1|300;6|120;" << "pubdate]ASC]Y]N]1|300;6|120;"
                                                        << "pubdate";
        // The index is named after the field, with "_r" added for a descending sort.
        QTest::newRow("descending pubdate") << "pubdate]DESC]Y]N]1|300;6|120;" << "pubdate]DESC]Y]N]1|300;6|120;"
                                            << "pubdate_r";
        QTest::newRow("empty sort fields keep the defaults") << "]]N]N]1|50;" << "getdate]DESC]N]N]1|50;" << "getdate_r";
        // Of five entries one survives. The number of the first and the width of the second do not
        // convert, the last has no width, and 12|40 is dropped although both its parts are
        // numbers.
        QTest::newRow("entries that do not convert are skipped")
            << "title]DESC]N]N]x|10;1|abc;12|40;3|80;2;" << "title]DESC]N]N]3|80;" << "title_r";
        // Only the field is replaced and the direction stays: link with ASC becomes getdate with
        // ASC, whereas an empty field and direction give getdate with DESC.
        QTest::newRow("a field no column sorts by falls back to getdate")
            << "link]ASC]N]N]7|200;" << "getdate]ASC]N]N]7|200;" << "getdate";
        // The index name is made from known fields only, so stored text that is no field cannot
        // get into it.
        QTest::newRow("a field that is no field at all") << "id;drop]ASC]N]N]1|200;" << "getdate]ASC]N]N]1|200;"
                                                         << "getdate";
    }
    void LayoutsReadAndWriteTheirStoredText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        QFETCH(QString, index);
        const ListLayout layout = ParseListLayout(stored.toStdString());
        QCOMPARE(Q(ListLayoutText(layout)), read);
        QCOMPARE(Q(ListIndexName(layout)), index);
    }

    // A feed's layout is found by its number, a folder's by its key, and that of a fixed list by a
    // named entry, columns1 to columns5 in the order L, A, M, V, F.
    void EachNodeKeepsItsLayoutInItsOwnPlace_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("place");
        using K = LayoutPlace::Kind;
        QTest::newRow("feed") << "R12" << int(K::Feed) << "12";
        // A key that begins like a feed's but has no number has no place at all, the same as the
        // overview.
        QTest::newRow("feed key without a number") << "Rx" << int(K::None) << "";
        QTest::newRow("folder") << "F3" << int(K::Folder) << "F3";
        QTest::newRow("all items") << "L" << int(K::SysKey) << "columns1";
        QTest::newRow("active") << "A" << int(K::SysKey) << "columns2";
        QTest::newRow("marked") << "M" << int(K::SysKey) << "columns3";
        QTest::newRow("favourites") << "V" << int(K::SysKey) << "columns4";
        QTest::newRow("folders root") << "F" << int(K::SysKey) << "columns5";
        QTest::newRow("overview") << "O" << int(K::None) << "";
    }
    void EachNodeKeepsItsLayoutInItsOwnPlace()
    {
        QFETCH(QString, key);
        QFETCH(int, kind);
        QFETCH(QString, place);
        const LayoutPlace found = LayoutPlaceOf(key.toStdString());
        QCOMPARE(int(found.Of), kind);
        // Only a feed fills FeedId; the other kinds answer in Key, which is empty when there is no
        // place.
        QCOMPARE(found.Of == LayoutPlace::Kind::Feed ? QString::number(found.FeedId) : Q(found.Key), place);
    }

    void TheListFilterFollowsTheNodeAndQuotesTheSearch_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("filter");
        // Even the feed's number is compared as quoted text.
        QTest::newRow("feed") << "R12" << "" << "[feedid] = '12'";
        QTest::newRow("folder") << "F3" << "" << "[treeid] = 'F3'";
        QTest::newRow("folder key cut at its first ;") << "F3;x" << "" << "[treeid] = 'F3'";
        QTest::newRow("folders root") << "F" << "" << "[treeid] = 'F'";
        QTest::newRow("marked") << "M" << "" << "[marked] = 'Y'";
        QTest::newRow("favourites") << "V" << "" << "[isfav] = 'Y'";
        QTest::newRow("active") << "A" << "" << "[active] = 'Y'";
        // All items and the overview set no condition, so the filter is empty unless there is a
        // search.
        QTest::newRow("all items") << "L" << "" << "";
        QTest::newRow("overview") << "O" << "" << "";
        // The brackets hold the two "like" parts together. Without them "and" would bind tighter
        // than "or", and a match in the description would bring in items of other feeds. The
        // doubled backslash is C++ spelling; the filter itself has a single one.
        QTest::newRow("search on a feed")
            << "R12" << "news"
            << "[feedid] = '12' and ([title] like '%news%' escape '\\' or [description] like '%news%' escape '\\')";
        QTest::newRow("search on all items")
            << "L" << "a" << "([title] like '%a%' escape '\\' or [description] like '%a%' escape '\\')";
        // Each quote in the typed text is doubled, so the literal ends only where the filter ends
        // it and the typed "or" remains text to look for.
        QTest::newRow("a quote stays inside the literal")
            << "M" << "it's' or 'x'='x"
            << "[marked] = 'Y' and ([title] like '%it''s'' or ''x''=''x%' escape '\\' or "
               "[description] like '%it''s'' or ''x''=''x%' escape '\\')";
        QTest::newRow("a folder key's quote too") << "F1'" << "" << "[treeid] = 'F1'''";
        // Typed wildcards, and the escape itself, go in after the escape and match as themselves.
        QTest::newRow("wildcards as typed")
            << "L" << "5%_x\\"
            << "([title] like '%5\\%\\_x\\\\%' escape '\\' or [description] like '%5\\%\\_x\\\\%' escape '\\')";
        // The NUL is joined on as a QChar because a plain literal would end at it. Of a, NUL and %
        // there remain a and the escaped %, and the filter's own % follows.
        QTest::newRow("a NUL is left out")
            << "M" << QString("a") + QChar(0) + "%"
            << "[marked] = 'Y' and ([title] like '%a\\%%' escape '\\' or [description] like '%a\\%%' escape '\\')";
        // Emptiness is judged after the NULs are gone; otherwise the filter would search for '%%'.
        QTest::newRow("NULs alone search nothing") << "R12" << QString(2, QChar(0)) << "[feedid] = '12'";
    }
    void TheListFilterFollowsTheNodeAndQuotesTheSearch()
    {
        QFETCH(QString, key);
        QFETCH(QString, search);
        QFETCH(QString, filter);
        QCOMPARE(Q(ListFilterText(key.toStdString(), search.toStdString())), filter);
    }

    // A position is kept only under a letter R or F followed by a number. The bare "F" is the
    // folders root and counts as a fixed list here, and "R" and "Rx" name no feed.
    void OnlyFeedsAndFoldersKeepTheFilterStepsPosition()
    {
        QCOMPARE(FilterStepPositionKey("R12"), std::string("R12"));
        QCOMPARE(FilterStepPositionKey("F3"), std::string("F3"));
        for (const char* key : {"F", "L", "A", "M", "V", "O", "R", "Rx"}) QCOMPARE(FilterStepPositionKey(key), std::string());
    }

    void DateCellsNameTodayAndYesterday_data()
    {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("text");
        // The stamp is year, month, day, hour, minute and second without separators. The cell
        // leaves out the seconds, and for older days the year as well.
        QTest::newRow("today") << "20261213140512" << "dnes 14:05";
        QTest::newRow("yesterday") << "20261212093000" << "včera 09:30";
        QTest::newRow("earlier") << "20261210081500" << "čt 10.12. 08:15";
        QTest::newRow("empty") << "" << "";
        // Twelve characters are enough for a date and a time by length, so this one is refused for
        // its content.
        QTest::newRow("no date") << "abcdefghijkl" << "";
    }
    void DateCellsNameTodayAndYesterday()
    {
        QFETCH(QString, stamp);
        QFETCH(QString, text);
        ReaderState state;
        state.LoadLocalizedNames();
        // Both days are set by hand: the cell compares the stamp's first eight digits with them,
        // and the test gives the same result on any day.
        state.TodayDate = "20261213";
        state.YesterdayDate = "20261212";
        QCOMPARE(Q(StampCellText(state, stamp.toStdString())), text);
    }

    // The date column is measured by these parts: every text a date cell shows is made of them.
    void EveryDateCellIsMadeOfTheMeasuredParts()
    {
        for (const bool translated : {false, true}) {
            ReaderState state;
            if (translated) {
                // Translating some names and leaving the others shows that the parts and the cells
                // use the same mixture of texts.
                for (const auto& [key, text] : {std::pair{"today", "heute"}, {"yesterday", "gestern"}, {"day3", "Mittwoch"}})
                    state.Texts.SetText(key, text);
            }
            // The names are taken from Texts at this call, so it has to come after the
            // translations are set.
            state.LoadLocalizedNames();
            // The two days lie on either side of a month's end, so yesterday is not simply today's
            // number less one.
            state.TodayDate = "20250301";
            state.YesterdayDate = "20250228";
            const StampCellParts parts = StampCellPartsOf(state);
            // One text for each minute of a day, 1440, and one for each day of a leap year, 366.
            // Keeping such parts apart spares listing every combination of weekday, day and time.
            QCOMPARE(parts.Times.size(), size_t(24 * 60));
            QCOMPARE(parts.Days.size(), size_t(366));
            const auto has = [](const std::vector<std::string>& list, std::string_view text) {
                return std::find(list.begin(), list.end(), text) != list.end();
            };
            // 2024 brings in the 29th of February, and 2025 contains the two named days. Running
            // each month to 31 also yields dates that do not exist, for which the cell is empty.
            for (int year : {2024, 2025})
                for (int month = 1; month <= 12; ++month)
                    for (int day = 1; day <= 31; ++day)
                        for (const char* time : {"000000", "095900", "235800"}) {
                            // Fourteen digits and the closing zero.
                            char stamp[15];
                            std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%s", year, month, day, time);
                            const std::string text = StampCellText(state, stamp);
                            if (text.empty()) continue;  // no such day
                            // The time is the last five bytes, as in "14:05", so cutting there
                            // cannot split an accented letter. What stays in front keeps its final
                            // blank.
                            const std::string front = text.substr(0, text.size() - 5);
                            QVERIFY2(has(parts.Times, std::string_view(text).substr(front.size())), text.c_str());
                            // For "čt 10.12. 08:15" the front is "čt 10.12. "; cut after its first
                            // blank it gives "čt " and "10.12. ". The parts are therefore listed
                            // with their blanks.
                            const size_t blank = front.find(' ') + 1;
                            // The named days have a front of their own; any other day must be made
                            // of a listed weekday and a listed day.
                            QVERIFY2(has(parts.Fronts, front) ||
                                         (has(parts.Weekdays, front.substr(0, blank)) && has(parts.Days, front.substr(blank))),
                                     text.c_str());
                        }
        }
    }

    void TheRoundsMarkerWinsOverTodays()
    {
        ReaderState state;
        state.TodayDate = "20261213";
        // The brackets keep ids apart. Ids 1 and 7 are digits of 17, yet neither counts as new in
        // the round.
        state.RoundNewIds = "[5][17]";
        // Item 17 is both in the round and from today, and the round's image 3 wins. Item 1 is
        // only from today and gets 4; an older item or an empty stamp gets -1, no image.
        QCOMPARE(NewMarkerImage(state, 17, "20261213140500"), 3);
        QCOMPARE(NewMarkerImage(state, 1, "20261213140500"), 4);
        QCOMPARE(NewMarkerImage(state, 7, "20261212140500"), -1);
        QCOMPARE(NewMarkerImage(state, 1, ""), -1);
    }

    // One stored text carries the description and, after the marker, the category. The line break
    // just before the marker belongs to neither part, whether it is CR LF or CR alone. Without a
    // marker the whole text is the description and the category is empty.
    void TheCategoryStandsAfterItsMarker()
    {
        QCOMPARE(SubjectOf("text\r\n<@SUBJECT@>Sport"), std::string("Sport"));
        QCOMPARE(SubjectOf("text"), std::string());
        QCOMPARE(DescriptionText("text\r\n<@SUBJECT@>Sport"), std::string("text"));
        QCOMPARE(DescriptionText("text\r<@SUBJECT@>Sport"), std::string("text"));
        QCOMPARE(DescriptionText("plain"), std::string("plain"));
    }

    void ReadAllFindsItsItemsByNode_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("sql");
        // The mode and the flag looked for are opposites: RY finds items with readed='N', RN those
        // with 'Y'. The blank at the end stays when no condition follows, as for all items.
        const QString n = "SELECT id,feedid FROM fdata WHERE readed='N' ";
        const QString y = "SELECT id,feedid FROM fdata WHERE readed='Y' ";
        QTest::newRow("all items") << "L" << "RY" << "all" << n;
        QTest::newRow("all items unread") << "L" << "RN" << "all" << y;
        QTest::newRow("active") << "A" << "RY" << "active" << n + "AND active='Y'";
        QTest::newRow("marked") << "M" << "RY" << "marked" << n + "AND marked='Y'";
        QTest::newRow("favourites") << "V" << "RY" << "fav" << n + "AND isfav='Y'";
        // The folders root has the same keyword as all items but still lists its folders in the
        // query; a single folder has no keyword.
        QTest::newRow("folders root: every item") << "F" << "RY" << "all" << n + "AND treeid IN ('F','F1','F2')";
        QTest::newRow("folder and the folders below") << "F1" << "RY" << "" << n + "AND treeid IN ('F1','F2')";
        QTest::newRow("feed") << "R7" << "RN" << "" << y + "AND feedid='7'";
        // With no list behind the node the query is empty, which a caller has to check before
        // running it.
        QTest::newRow("overview") << "O" << "RY" << "" << "";
        QTest::newRow("none focused") << "" << "RY" << "" << "";
    }
    void ReadAllFindsItsItemsByNode()
    {
        QFETCH(QString, key);
        QFETCH(QString, mode);
        QFETCH(QString, keyword);
        QFETCH(QString, sql);
        // The caller collects the folder keys, the node's own included. Nodes that are no folders
        // get a list too and ignore it.
        const std::vector<std::string> folders =
            key == "F" ? std::vector<std::string>{"F", "F1", "F2"} : std::vector<std::string>{"F1", "F2"};
        const NodeConditionResult result = NodeConditionQuery(key.toStdString(), mode.toStdString(), folders);
        QCOMPARE(Q(result.Keyword), keyword);
        QCOMPARE(Q(result.Sql), sql);
    }

    // The scheme and the command are read without regard to case and come out in lower case.
    // Blanks around the address, the command and each parameter are dropped, and parameters are
    // divided by semicolons.
    void HomePageCommandsTakeTheirParameters_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("isCommand");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("params");
        QTest::newRow("capitals") << "TIDEWELL:GOHOME" << true << "gohome" << QStringList{};
        QTest::newRow("blanks") << "  tidewell: golistnew  " << true << "golistnew" << QStringList{};
        QTest::newRow("doaction") << "tidewell:doaction;12;345" << true << "doaction" << QStringList{"12", "345"};
        QTest::newRow("gotofeed") << "tidewell:gotofeed; 7 " << true << "gotofeed" << QStringList{"7"};
        QTest::newRow("another scheme") << "http://example.com/" << false << "" << QStringList{};
        // The scheme's name without its colon is no command.
        QTest::newRow("short") << "tidewell" << false << "" << QStringList{};
    }
    void HomePageCommandsTakeTheirParameters()
    {
        QFETCH(QString, url);
        QFETCH(bool, isCommand);
        QFETCH(QString, command);
        QFETCH(QStringList, params);
        const auto parsed = ParseTidewellCommand(url.toStdString());
        QCOMPARE(parsed.has_value(), isCommand);
        // For other addresses there is nothing more to compare, and the empty optional must not be
        // read.
        if (!parsed) return;
        QCOMPARE(Q(parsed->Command), command);
        QStringList got;
        for (const std::string& p : parsed->Params) got << Q(p);
        QCOMPARE(got, params);
    }

    void TheInfoPanelEscapesEveryValue()
    {
        FeedInfo feed;
        feed.Url = "HTTP://abcdefghijklmnopqrstuvwxy";
        feed.Title = "A <b>\"bold\"</b> & 'more'";
        feed.Language = "CS";
        // The quote would end the href attribute early and start a new one, so it has to come out
        // as &quot;.
        feed.Link = "http://x/\"onmouseover=\"alert(1)";
        feed.Encoding = "utf-8";
        // The three values fill #SC#, #SG# and #SS#. The empty one leaves nothing between its two
        // bars.
        InfoValues values{"Zprávy <i>", "", "OK"};
        const std::string text = FillInfoTemplate(
            "<a href=\"#LINK#\">#ST#</a>|#SL#|<a href=\"#URL#\">#SU#</a>|#SC#|#SG#|#SS#|#CP#", feed, values);
        // The language comes out in lower case. The link keeps the full address, while its visible
        // text loses the scheme and is cut after twenty letters, from a to t.
        QCOMPARE(Q(text), QString("<a href=\"http://x/&quot;onmouseover=&quot;alert(1)\">A &lt;b&gt;&quot;bold&quot;&lt;/b&gt; "
                                  "&amp; &#39;more&#39;</a>|cs|<a href=\"HTTP://abcdefghijklmnopqrstuvwxy\">"
                                  "abcdefghijklmnopqrst...</a>|Zprávy &lt;i&gt;||OK|utf-8"));
    }

    void ShortUrlsAreCutAtTwentyCharacters()
    {
        QCOMPARE(ShortFeedUrl("HTTP://abcdefghijklmnopqrstuvwxy"), std::string("abcdefghijklmnopqrst..."));
        QCOMPARE(ShortFeedUrl("http://example.com/rss"), std::string("example.com/rss"));
        QCOMPARE(ShortFeedUrl("https://example.com/rss"), std::string("https://example.com/..."));
        // Characters are counted, not bytes: this host with its slash has twenty, though more
        // bytes in UTF-8, and stays whole. Three more characters bring the cut.
        QCOMPARE(ShortFeedUrl("http://příliš-žluťoučký.cz/"), std::string("příliš-žluťoučký.cz/"));
        QCOMPARE(ShortFeedUrl("http://příliš-žluťoučký.cz/rss"), std::string("příliš-žluťoučký.cz/..."));
    }

    void FontSizesOfTheTemplateAreInPoints()
    {
        // Size 7 becomes 7pt, not the seventh step of HTML's own scale. Closing tags are paired
        // with the opened ones, so the third </font>, which closes nothing, is dropped.
        QCOMPARE(Q(InfoRichText("a<font size=\"7\">b<FONT color=\"#808080\">c</FONT></font>d</font>")),
                 QString("a<span style=\"font-size:7pt;\">b<span style=\"color:#808080;\">c</span></span>d"));
        // The text colour is written before the background, whatever the order of the attributes.
        QCOMPARE(Q(InfoRichText("<FONT bgcolor=\"#bbbbbb\" color=\"#FFFFFF\">x</FONT>")),
                 QString("<span style=\"color:#FFFFFF;background-color:#bbbbbb;\">x</span>"));
    }

    void TheInfoTemplateLoadsOnlyTheProgramsOwnPictures()
    {
        // Pictures under ":/" and "qrc:" come from the program's resources and stay. One with a
        // file path is removed as a whole tag, in whatever case it is written.
        QCOMPARE(Q(InfoRichText("<img src=\":/icons/feed.svg\"><IMG SRC=\"/etc/hostname\">a<img src=\"qrc:/icons/x.svg\">")),
                 QString("<img src=\":/icons/feed.svg\">a<img src=\"qrc:/icons/x.svg\">"));
        // Other ways to name a file go too: the link tag, the style element with its content, and
        // the background and style attributes. The tags that held the attributes stay, as does the
        // placeholder inside href.
        QCOMPARE(Q(InfoRichText("<link rel=\"stylesheet\" href=\"/dev/zero\">b<style>td { background-image: url(/x) }"
                                "</style><table background=\"/x\"><tr><td style=\"background-image:url(/y)\">c</td>"
                                "</tr></table><a href=\"#LINK#\"><b>d</b></a>")),
                 QString("b<table><tr><td>c</td></tr></table><a href=\"#LINK#\"><b>d</b></a>"));
    }

    void TheUrlBoxKeepsTwentyAddressesNewestFirst()
    {
        std::vector<std::string> history;
        // Twenty-two addresses for twenty places push out the two oldest, so the last one kept is
        // number 3.
        for (int i = 1; i <= 22; ++i) AddUrlHistory(history, "http://" + std::to_string(i));
        QCOMPARE(history.size(), size_t(20));
        QCOMPARE(history.front(), std::string("http://22"));
        QCOMPARE(history.back(), std::string("http://3"));
        // An address already in the list is neither added again nor moved to the front. Counting
        // down from 22 at place 0, number 10 is at place 12 and stays there.
        AddUrlHistory(history, "http://10");
        QCOMPARE(history.size(), size_t(20));
        QCOMPARE(history.front(), std::string("http://22"));
        QCOMPARE(history[12], std::string("http://10"));
    }

    void AddressesWithoutASchemeGetHttp_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("opened");
        QTest::newRow("host") << "example.com/rss" << "http://example.com/rss";
        // A colon alone does not make a scheme: here it divides the host from its port. In the
        // mail row below it does, although no slashes follow.
        QTest::newRow("host with port") << "example.com:8080/x" << "http://example.com:8080/x";
        QTest::newRow("https") << "https://example.com" << "https://example.com";
        QTest::newRow("ftp") << " FTP://example.com " << "FTP://example.com";
        QTest::newRow("mail") << "mailto:a@b.c" << "mailto:a@b.c";
    }
    void AddressesWithoutASchemeGetHttp()
    {
        QFETCH(QString, typed);
        QFETCH(QString, opened);
        QCOMPARE(Q(UrlBoxAddress(typed.toStdString())), opened);
    }

    // The list draws its cells' texts its own way; each must come out as drawText would draw the
    // text cut to the cell's width.
    void CellTextsDrawAsDrawTextDrawsTheCutText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("alignment");
        // Every case is centred vertically, so the rows with heights 24 and 6 test how the spare
        // or missing room is divided.
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        const int right = Qt::AlignRight | Qt::AlignVCenter;
        const QString title = QStringLiteral("Linux open source news of the day, a title of sixty charact");
        QTest::newRow("a title that fits") << title << 600 << 19 << left;
        QTest::newRow("a title cut") << title << 120 << 19 << left;
        QTest::newRow("a date, right") << QStringLiteral("Po 14.12.2026 10:15") << 140 << 19 << right;
        QTest::newRow("a number, right, cut") << QStringLiteral("1234567890") << 20 << 19 << right;
        QTest::newRow("odd room above and below") << QStringLiteral("x") << 30 << 24 << left;
        QTest::newRow("a cell lower than the text") << title << 600 << 6 << left;
        QTest::newRow("accents") << QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy") << 600 << 19 << left;
        QTest::newRow("right to left") << QStringLiteral("עברית mixed English") << 300 << 19 << right;
        // The leading space takes part in the width, so leaving it out would go unseen on the left
        // of the text but not in where right-aligned text begins.
        QTest::newRow("leading space, right") << QStringLiteral(" lead") << 100 << 19 << right;
        QTest::newRow("a tab") << QStringLiteral("tab\there") << 300 << 19 << left;
        QTest::newRow("an ampersand") << QStringLiteral("A & B") << 300 << 19 << left;
        QTest::newRow("empty room") << title << 0 << 19 << left;
    }
    void CellTextsDrawAsDrawTextDrawsTheCutText()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, alignment);
        // Three sizes in two weights make six comparisons for each table row, since widths and
        // rounding change with the font.
        for (const int points : {7, 9, 12})
            for (const bool bold : {false, true}) {
                QFont font;
                font.setPointSize(points);
                font.setBold(bold);
                // The cell starts away from the corner, so drawing that ignored its left or top
                // edge would show. The image is larger than the widest and highest cell, 600 by
                // 24.
                const QRect cell(3, 4, width, height);
                QImage expected(700, 40, QImage::Format_ARGB32_Premultiplied);
                expected.fill(Qt::white);
                // Both images start as the same white surface; painting on one detaches it from
                // the other.
                QImage drawn = expected;
                {
                    QPainter painter(&expected);
                    painter.setFont(font);
                    // The reference cuts the text first and then draws it. DrawListCellText below
                    // gets the whole text and must do the cutting itself.
                    painter.drawText(cell, alignment, QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
                }
                {
                    QPainter painter(&drawn);
                    painter.setFont(font);
                    DrawListCellText(&painter, cell, alignment, text, font);
                }
                // The images must match in every pixel, so a shift by one or a different smoothing
                // fails. Each painter has its own block and is finished before this comparison.
                QVERIFY2(drawn == expected, qPrintable(QStringLiteral("%1 points, bold %2").arg(points).arg(bold)));
            }
    }
};

TIDEWELL_UI_TEST(NewsList_test);
#include "NewsList_test.moc"
