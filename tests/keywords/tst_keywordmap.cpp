// SPDX-License-Identifier: MIT
#include "keywords/keywordmap.h"

#include <QTest>

#include <string>

using keywords::KeywordTags;
using keywords::TextEncoding;

namespace {

// Checks how foreign keywords and ratings turn into tags, how tags turn into sidecar fields, and
// how incoming tags merge into an item. Each slot ending in _data fills a table, and the slot of
// the same name without that ending runs once per row, fetching values by column name, so names
// and types must agree between the two. The keyword slots feed raw bytes to KeywordTags and read
// back its tags and skip messages. The round trip joins the parts: sidecarFields writes,
// KeywordTags reads, and mergeTags must find nothing new.
tavrin::TagSet tagSet(const QStringList& tags)
{
    return tavrin::TagSet(tags.begin(), tags.end());
}

// Gives the tags in the set's own iteration order, so expected lists must be written in that
// order: "$$$" stands before "cat" even when the merge added it last.
QStringList listOf(const tavrin::TagSet& tags)
{
    return QStringList(tags.begin(), tags.end());
}

// Converts by length rather than up to the first NUL, which the row with a NUL inside the keyword
// depends on.
std::string bytesOf(const QByteArray& bytes)
{
    return bytes.toStdString();
}

} // namespace

// The text rules between other programs' keywords and this program's tags.
class TestKeywordMap : public QObject
{
    Q_OBJECT

private slots:
    void keywordsBecomeTags_data()
    {
        QTest::addColumn<QByteArray>("keyword");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("tag");
        // Holds a Skip reason as an int, or SkipCount where the keyword is expected to be kept.
        QTest::addColumn<int>("skipped");

        // The column is registered as int, so the enum goes in as a number and the test casts it
        // back.
        const int utf8 = int(TextEncoding::Utf8);
        const int latin1 = int(TextEncoding::Utf8OrLatin1);
        const auto tag = [](const char* name, const QByteArray& keyword, int encoding,
                            const QString& expected) {
            QTest::newRow(name) << keyword << encoding << expected << int(KeywordTags::SkipCount);
        };
        // The tag column stays empty for a refused keyword; the test turns an empty string into an
        // empty list of tags.
        const auto skipped = [](const char* name, const QByteArray& keyword, int encoding,
                                KeywordTags::Skip reason) {
            QTest::newRow(name) << keyword << encoding << QString() << int(reason);
        };
        tag("word", "beach", utf8, "beach");
        tag("white space is kept", "New York", utf8, "New York");
        tag("keyed tag as it stands", "color=red", utf8, "color=red");
        tag("levels with bars", "Places|Europe|Paris", utf8, "Places/Europe/Paris");
        tag("levels with slashes", "Places/Europe/Paris", utf8, "Places/Europe/Paris");
        tag("UTF-8", "caf\xc3\xa9", utf8, QStringLiteral("caf\u00e9"));
        // A lone E9 byte opens a three-byte UTF-8 sequence that never follows, so the text is not
        // valid UTF-8 and is read as ISO 8859-1, where E9 is the same letter.
        tag("ISO 8859-1 where UTF-8 is not declared", "caf\xe9", latin1,
            QStringLiteral("caf\u00e9"));
        // UTF-8 has to be tried first: C3 A9 is also valid ISO 8859-1, but would then come out as
        // two characters instead of one.
        tag("UTF-8 where it is not declared", "caf\xc3\xa9", latin1, QStringLiteral("caf\u00e9"));
        tag("deletion mark", "del", utf8, "del");
        // Only the whole key counts. Matching on the first six letters would lose this ordinary
        // word.
        tag("a longer word starting with rotate", "rotated", utf8, "rotated");
        // The upper edge of the allowed length; the row with one character more is refused.
        tag("as long as a tag may be", QByteArray(tavrin::FileItemRecord::maxTagLength, 'x'), utf8,
            QString(tavrin::FileItemRecord::maxTagLength, QLatin1Char('x')));
        skipped("not UTF-8 where UTF-8 is declared", "caf\xe9", utf8, KeywordTags::NotUtf8);
        // C3 announces a two-byte sequence and the second byte is absent.
        skipped("truncated UTF-8", "caf\xc3", utf8, KeywordTags::NotUtf8);
        skipped("tab", "a\tb", utf8, KeywordTags::ControlCharacter);
        skipped("line break", "a\nb", latin1, KeywordTags::ControlCharacter);
        // The explicit length keeps all three bytes. Built from the literal alone, the array would
        // end at the NUL and hold just "a", which is a good tag.
        skipped("NUL", QByteArray("a\0b", 3), utf8, KeywordTags::ControlCharacter);
        // The literal is split because a hex escape takes in every hex digit after it, and b is
        // one. The byte 85 is no valid UTF-8 here, so it is read as ISO 8859-1 and becomes the
        // control character U+0085.
        skipped("C1 control as ISO 8859-1",
                "a\x85"
                "b",
                latin1, KeywordTags::ControlCharacter);
        skipped("empty", "", utf8, KeywordTags::Empty);
        skipped("only white space", "  ", utf8, KeywordTags::Empty);
        skipped("longer than a tag may be",
                QByteArray(tavrin::FileItemRecord::maxTagLength + 1, 'x'), utf8,
                KeywordTags::TooLong);
        // 50 MiB of FF, a byte that never occurs in UTF-8, so this keyword is both too long and
        // undecodable; the row files it under its length.
        skipped("far longer, not even decoded", QByteArray(50 * 1024 * 1024, '\xff'), utf8,
                KeywordTags::TooLong);
        skipped("rating mark", "$$$", utf8, KeywordTags::RatingMark);
        skipped("rotate tag", "rotate=90", utf8, KeywordTags::RotateTag);
        skipped("bare rotate key, which would erase the rotation", "rotate", utf8,
                KeywordTags::RotateTag);
    }

    void keywordsBecomeTags()
    {
        QFETCH(QByteArray, keyword);
        QFETCH(int, encoding);
        QFETCH(QString, tag);
        QFETCH(int, skipped);

        KeywordTags tags;
        tags.addKeyword(bytesOf(keyword), TextEncoding(encoding));
        // An empty tag column means that nothing may be kept, not that an empty tag is expected.
        QCOMPARE(tags.tags(), tag.isEmpty() ? QStringList() : QStringList{tag});
        // A single keyword can give at most one message, so the size is 0 when it was kept and 1
        // when it was refused.
        QCOMPARE(tags.skipped().size(), skipped == KeywordTags::SkipCount ? 0 : 1);
        QVERIFY(!tags.isOverfull());
    }

    // The valid column separates two empty results: "0" is a good rating that maps to an empty
    // tag, while "6" maps to no value.
    void ratingsBecomeTags_data()
    {
        QTest::addColumn<QByteArray>("rating");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("valid");

        QTest::newRow("one") << QByteArray("1") << "$" << true;
        QTest::newRow("five") << QByteArray("5") << "$$$$$" << true;
        QTest::newRow("real") << QByteArray("3.0") << "$$$" << true;
        // 2.6 rounds to 3 and so gives three marks; cutting off the fraction would give two.
        QTest::newRow("rounded") << QByteArray("2.6") << "$$$" << true;
        QTest::newRow("rejected") << QByteArray("-1") << "del" << true;
        QTest::newRow("unrated") << QByteArray("0") << "" << true;
        QTest::newRow("spaces") << QByteArray(" 4 ") << "$$$$" << true;
        QTest::newRow("above five") << QByteArray("6") << "" << false;
        QTest::newRow("below -1") << QByteArray("-2") << "" << false;
        QTest::newRow("not a number") << QByteArray("good") << "" << false;
        QTest::newRow("empty") << QByteArray("") << "" << false;
        QTest::newRow("infinite") << QByteArray("inf") << "" << false;
        // Number parsers such as strtod accept "nan" and "inf". NaN compares false with both
        // bounds, so a check made of "below -1" or "above 5" alone would let it through.
        QTest::newRow("not a number at all") << QByteArray("nan") << "" << false;
    }

    void ratingsBecomeTags()
    {
        QFETCH(QByteArray, rating);
        QFETCH(QString, tag);
        QFETCH(bool, valid);

        const std::optional<QString> mapped = keywords::tagOfRating(bytesOf(rating));
        QCOMPARE(mapped.has_value(), valid);
        // An optional without a value must not be dereferenced, so the tag is compared only for
        // valid ratings.
        if (valid)
            QCOMPARE(*mapped, tag);
    }

    // Keywords in the order met, each once, the rating last; a later rating replaces an earlier
    // one, and an unrated one takes it back.
    void tagsOfOneFile_data()
    {
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<QStringList>("ratings");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("order kept")
            << QStringList{"b", "a", "c"} << QStringList{} << QStringList{"b", "a", "c"};
        // Repeats are found after conversion: "A|B" and "A/B" both become "A/B", so five keywords
        // leave three tags.
        QTest::newRow("each once") << QStringList{"a", "b", "a", "A|B", "A/B"} << QStringList{}
                                   << QStringList{"a", "b", "A/B"};
        QTest::newRow("rating last")
            << QStringList{"a"} << QStringList{"4"} << QStringList{"a", "$$$$"};
        QTest::newRow("later rating wins")
            << QStringList{"a"} << QStringList{"4", "2"} << QStringList{"a", "$$"};
        QTest::newRow("unrated takes it back")
            << QStringList{"a"} << QStringList{"4", "0"} << QStringList{"a"};
        // "x" is refused without touching the 4 set before it, unlike "0", which clears it.
        QTest::newRow("bad rating leaves the last good one")
            << QStringList{} << QStringList{"4", "x"} << QStringList{"$$$$"};
        // The rating -1 maps to "del", which the keyword has already supplied, so the tag still
        // appears once.
        QTest::newRow("rejected beside a del keyword")
            << QStringList{"del"} << QStringList{"-1"} << QStringList{"del"};
    }

    void tagsOfOneFile()
    {
        QFETCH(QStringList, keywords);
        QFETCH(QStringList, ratings);
        QFETCH(QStringList, expected);

        KeywordTags tags;
        for (const QString& keyword : keywords)
            tags.addKeyword(keyword.toStdString(), TextEncoding::Utf8);
        for (const QString& rating : ratings)
            tags.setRating(rating.toStdString());
        QCOMPARE(tags.tags(), expected);
    }

    void skippedKeywordsAreCountedByReason()
    {
        KeywordTags tags;
        // Two keywords fail for control characters, one for being empty and one for its leading $;
        // only "ok" is kept.
        for (const char* keyword : {"a\tb", "c\nd", "", "$", "ok"})
            tags.addKeyword(keyword, TextEncoding::Utf8);
        // 9 lies outside -1 to 5, and a refused rating is counted apart from the keywords.
        tags.setRating("9");
        QCOMPARE(tags.tags(), QStringList{"ok"});
        // There is one message per reason with its count, so the tab and the line break share the
        // first. The parentheses around the list keep the macro from splitting it at its commas.
        QCOMPARE(tags.skipped(),
                 (QStringList{"skipped 2 keywords: control characters",
                              "skipped 1 keyword: empty or white space alone",
                              "skipped 1 keyword: a $ first, which would act as a rating mark",
                              "skipped 1 rating: no number from -1 to 5"}));
    }

    // A file with more distinct keywords than an item holds is refused whole; repeats do not
    // count, and what is kept stays bounded however many arrive.
    void tooManyKeywordsMakeTheFileOverfull_data()
    {
        QTest::addColumn<int>("distinct");
        QTest::addColumn<int>("repeats");
        QTest::addColumn<bool>("overfull");

        const int limit = tavrin::FileItemRecord::maxTagCount;
        QTest::newRow("as many as an item holds") << limit << 1 << false;
        // Three rounds make three times the limit in calls, but the same names come each time, so
        // the number of distinct tags just reaches the limit.
        QTest::newRow("repeated, still as many") << limit << 3 << false;
        QTest::newRow("one more") << limit + 1 << 1 << true;
        QTest::newRow("100,000") << 100000 << 1 << true;
    }

    void tooManyKeywordsMakeTheFileOverfull()
    {
        QFETCH(int, distinct);
        QFETCH(int, repeats);
        QFETCH(bool, overfull);

        KeywordTags tags;
        for (int round = 0; round < repeats; ++round) {
            // The names run k0, k1, k2 and so on, and start again at k0 in each round, which makes
            // later rounds pure repeats.
            for (int i = 0; i < distinct; ++i)
                tags.addKeyword(bytesOf("k" + QByteArray::number(i)), TextEncoding::Utf8);
        }
        QCOMPARE(tags.isOverfull(), overfull);
        // Tags past the limit mark the file as overfull but are not stored, so the list stops
        // growing at maxTagCount.
        QCOMPARE(tags.tags().size(), qMin(distinct, int(tavrin::FileItemRecord::maxTagCount)));
    }

    void sidecarFieldsOfTags_data()
    {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QStringList>("subjects");
        QTest::addColumn<QStringList>("hierarchical");
        QTest::addColumn<int>("rating");

        // Stands for "no rating" in an int column. It lies outside -1 to 5, so it cannot be
        // mistaken for a real rating.
        const int none = -99;
        // The subjects come out as "New York", "beach": upper case sorts before lower case,
        // whatever order the tags were given in.
        QTest::newRow("plain tags") << QStringList{"beach", "New York"}
                                    << QStringList{"New York", "beach"} << QStringList{} << none;
        // A tag with levels is written twice, with slashes among the subjects and with bars in the
        // hierarchical list; "cat" has no levels and goes into the subjects alone.
        QTest::newRow("levels") << QStringList{"Places/Europe/Paris", "cat"}
                                << QStringList{"Places/Europe/Paris", "cat"}
                                << QStringList{"Places|Europe|Paris"} << none;
        QTest::newRow("rating mark")
            << QStringList{"$$$", "cat"} << QStringList{"cat"} << QStringList{} << 3;
        QTest::newRow("rotate tag left out")
            << QStringList{"rotate=90", "cat"} << QStringList{"cat"} << QStringList{} << none;
        // "del" is expressed as the rating -1 and also stays among the subjects.
        QTest::newRow("del rejects")
            << QStringList{"del", "cat"} << QStringList{"cat", "del"} << QStringList{} << -1;
        QTest::newRow("del wins over a rating")
            << QStringList{"$$", "del"} << QStringList{"del"} << QStringList{} << -1;
        // Five marks are the most a rating can have. Six give no rating, and as the tag starts
        // with $ it is not written as a subject either.
        QTest::newRow("a mark of six is no rating")
            << QStringList{"$$$$$$"} << QStringList{} << QStringList{} << none;
        QTest::newRow("a mark with text is no rating")
            << QStringList{"$x"} << QStringList{} << QStringList{} << none;
        QTest::newRow("keyed tag")
            << QStringList{"color=red"} << QStringList{"color=red"} << QStringList{} << none;
        QTest::newRow("nothing") << QStringList{} << QStringList{} << QStringList{} << none;
    }

    void sidecarFieldsOfTags()
    {
        QFETCH(QStringList, tags);
        QFETCH(QStringList, subjects);
        QFETCH(QStringList, hierarchical);
        QFETCH(int, rating);

        const keywords::SidecarFields fields = keywords::sidecarFields(tagSet(tags));
        QCOMPARE(fields.subjects, subjects);
        QCOMPARE(fields.hierarchical, hierarchical);
        // The fallback must equal the constant none in the data slot, or rows without a rating
        // would fail.
        QCOMPARE(fields.rating.value_or(-99), rating);
        // The hierarchical list can be left out of this condition because the one row that fills
        // it has subjects too.
        QCOMPARE(fields.isEmpty(), subjects.isEmpty() && rating == -99);
    }

    // What a sidecar says is read back as the same tags: writing and reading again changes
    // nothing.
    void sidecarFieldsReadBackAsTheTags_data()
    {
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("mixed") << QStringList{"$$", "Places/Europe", "cat", "color=red"};
        QTest::newRow("deletion") << QStringList{"del", "x"};
        QTest::newRow("white space") << QStringList{"New York"};
    }

    void sidecarFieldsReadBackAsTheTags()
    {
        QFETCH(QStringList, tags);

        const keywords::SidecarFields fields = keywords::sidecarFields(tagSet(tags));
        KeywordTags read;
        // "Places/Europe" arrives here in both its forms, with a slash and with a bar, and must
        // collapse into one tag.
        for (const QString& keyword : fields.subjects + fields.hierarchical)
            read.addKeyword(keyword.toStdString(), TextEncoding::Utf8);
        // The number goes back through the text rules: 2 is read as "$$" and -1 as "del".
        if (fields.rating)
            read.setRating(std::to_string(*fields.rating));
        tavrin::FileItemRecord item;
        item.tags = tagSet(tags);
        keywords::TagMerge merge;
        // The item already holds the original tags, so a false result means that reading back
        // brought in nothing it lacked.
        QVERIFY(!keywords::mergeTags(item, read.tags(), merge));
        QCOMPARE(listOf(item.tags), listOf(tagSet(tags)));
    }

    void mergeIsAUnionByTheTagRules_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("incoming");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("replaced");

        QTest::newRow("union") << QStringList{"a", "b"} << QStringList{"b", "c"}
                               << QStringList{"a", "b", "c"} << QStringList{"c"} << QStringList{};
        // An item has one rating mark, so "$$$" pushes out "$". The new mark is reported as added,
        // the old one as replaced.
        QTest::newRow("rating replaces rating")
            << QStringList{"$", "cat"} << QStringList{"$$$"} << QStringList{"$$$", "cat"}
            << QStringList{"$$$"} << QStringList{"$"};
        // The key is the part before the equals sign; both tags share "color", so red takes the
        // place of blue.
        QTest::newRow("keyed tag replaces its key")
            << QStringList{"color=blue"} << QStringList{"color=red"} << QStringList{"color=red"}
            << QStringList{"color=red"} << QStringList{"color=blue"};
        QTest::newRow("nothing new") << QStringList{"a"} << QStringList{"a"} << QStringList{"a"}
                                     << QStringList{} << QStringList{};
        QTest::newRow("rotation stays")
            << QStringList{"rotate=90"} << QStringList{"del"} << QStringList{"del", "rotate=90"}
            << QStringList{"del"} << QStringList{};
    }

    void mergeIsAUnionByTheTagRules()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, incoming);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, added);
        QFETCH(QStringList, replaced);

        tavrin::FileItemRecord item;
        item.tags = tagSet(stored);
        keywords::TagMerge merge;
        // The result says whether the item changed. Every row that replaces a tag also adds one,
        // so a non-empty added list is enough to predict it.
        QCOMPARE(keywords::mergeTags(item, incoming, merge), !added.isEmpty());
        QCOMPARE(listOf(item.tags), expected);
        QCOMPARE(merge.added, added);
        QCOMPARE(merge.replaced, replaced);
    }
};

// Starts a QCoreApplication without a GUI, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestKeywordMap)
#include "tst_keywordmap.moc"
