// SPDX-License-Identifier: MIT
// A catalogue item that is stored but cannot be read is said to be damaged in the status bar,
// never edited, and never made: the window refuses a tag a user could not have meant and an
// edit that would leave an item the catalogue could not read back.
#include "gui/mainwindow.h"
#include "gui/views/mainimageview.h"
#include "gui/views/tageditor.h"
#include "support/cataloguesupport.h"
#include "support/guisupport.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>

using desktop::MainWindow;

class TestItemDamage : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private:
    QString mainFile() const { return home->filePath(QStringLiteral(".tavrindb/main1.sqlite")); }

    MainWindow* openWindow(int layout)
    {
        auto* window = new MainWindow(layout, state);
        window->resize(1000, 700);
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            qWarning("main window not exposed");
        return window;
    }

    QString shownTags(int row) const
    {
        return state->fileList.data(state->fileList.index(row, desktop::FileList::TagsColumn))
            .toString();
    }

    // Replaces the stored item of `path` with one the loader refuses; returns its bytes.
    QByteArray damageItem(const QString& path)
    {
        const QUuid id = storedItem(path).id;
        const QString written = cataloguesupport::writeItemBytes(
            mainFile(), id, cataloguesupport::overfullItemBytes(id));
        if (!written.isEmpty())
            qWarning("%s", qPrintable(written));
        return cataloguesupport::itemBytes(mainFile(), id);
    }

    // Makes exactly `row` selected and current.
    void selectOnly(int row)
    {
        state->fileList.selectionModel()->clear();
        state->fileList.setCurrentIndex(row);
    }

    static QString damageMessage(const QString& fileName)
    {
        return QStringLiteral("The catalogue item of %1 is damaged").arg(fileName);
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { QVERIFY(openState(2)); }
    void cleanup() { closeState(); }

    void damagedItemIsSaidAndLeftAlone();
    void itemDamagedSinceItWasShown();
    void editPastTheTagLimitIsRefused();
    void tagEditorBoundsTheTagLength_data();
    void tagEditorBoundsTheTagLength();
};

// Met when the window shows the file, and again when a tag is added to it; the other file is
// tagged as usual and the damaged row is left as it is.
void TestItemDamage::damagedItemIsSaidAndLeftAlone()
{
    QVERIFY(storeTags(paths.at(0), {QStringLiteral("cat")}));
    QVERIFY(storeTags(paths.at(1), {QStringLiteral("dog")}));
    const QUuid damagedId = storedItem(paths.at(0)).id;
    const QByteArray damaged = damageItem(paths.at(0));

    MainWindow* window = openWindow(desktop::ImageViewLayout);
    QTRY_VERIFY2(window->statusBar()->currentMessage().startsWith(damageMessage("img00.jpg")),
                 qPrintable(window->statusBar()->currentMessage()));
    QVERIFY2(window->statusBar()->currentMessage().contains(QStringLiteral("main1.sqlite")),
             qPrintable(window->statusBar()->currentMessage()));

    window->statusBar()->clearMessage();
    auto* view = window->findChild<desktop::MainImageView*>();
    QVERIFY(view);
    selectOnly(0);
    view->runImageCommand(desktop::ImageCommand::MarkDeleted);
    QVERIFY2(window->statusBar()->currentMessage().startsWith(damageMessage("img00.jpg")),
             qPrintable(window->statusBar()->currentMessage()));
    QCOMPARE(shownTags(0), QString());

    selectOnly(1);
    view->runImageCommand(desktop::ImageCommand::MarkDeleted);
    QCOMPARE(storedItem(paths.at(1)).tags, (tavrin::TagSet{"del", "dog"}));
    // The damaged row is kept as it is, for a repair or a later version to read.
    QCOMPARE(cataloguesupport::itemBytes(mainFile(), damagedId), damaged);
}

// Shown with its tags first, damaged by another program afterwards: the edit fails, the row no
// longer shows the tags it had, and the status bar says why.
void TestItemDamage::itemDamagedSinceItWasShown()
{
    QVERIFY(storeTags(paths.at(0), {QStringLiteral("cat")}));
    MainWindow* window = openWindow(desktop::ImageViewLayout);
    QCOMPARE(shownTags(0), QStringLiteral(" cat"));
    const QUuid id = storedItem(paths.at(0)).id;
    const QByteArray damaged = damageItem(paths.at(0));

    auto* view = window->findChild<desktop::MainImageView*>();
    QVERIFY(view);
    selectOnly(0);
    view->addTagToSelection(QStringLiteral("dog"));
    QVERIFY2(window->statusBar()->currentMessage().startsWith(damageMessage("img00.jpg")),
             qPrintable(window->statusBar()->currentMessage()));
    QCOMPARE(shownTags(0), QString());
    QCOMPARE(cataloguesupport::itemBytes(mainFile(), id), damaged);
}

// One tag more than an item may hold would make it unreadable: the edit is refused as a failed
// write, and the item keeps its tags.
void TestItemDamage::editPastTheTagLimitIsRefused()
{
    QStringList tags;
    for (int i = 0; i < tavrin::FileItemRecord::maxTagCount; ++i)
        tags.append(QStringLiteral("t%1").arg(i));
    QVERIFY(storeTags(paths.at(0), tags));
    MainWindow* window = openWindow(desktop::ImageViewLayout);
    auto* view = window->findChild<desktop::MainImageView*>();
    QVERIFY(view);
    selectOnly(0);
    view->addTagToSelection(QStringLiteral("one too many"));

    const QString message = window->statusBar()->currentMessage();
    QVERIFY2(message.startsWith(QStringLiteral("The tags could not be saved: ")) &&
                 message.contains(QString::number(tavrin::FileItemRecord::maxTagCount)),
             qPrintable(message));
    const tavrin::FileItemRecord stored = storedItem(paths.at(0));
    QCOMPARE(int(stored.tags.size()), tavrin::FileItemRecord::maxTagCount);
    QVERIFY(!stored.tags.count(QStringLiteral("one too many")));
    QVERIFY(!shownTags(0).contains(QStringLiteral("one too many")));
}

void TestItemDamage::tagEditorBoundsTheTagLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("added");
    QTest::newRow("at the limit") << int(tavrin::FileItemRecord::maxTagLength) << true;
    QTest::newRow("one over the limit") << int(tavrin::FileItemRecord::maxTagLength + 1) << false;
}

// "Add tag" with a tag longer than a tag may be says why, keeps the text to be shortened, and
// neither tags the files nor makes it the tag the Insert key repeats.
void TestItemDamage::tagEditorBoundsTheTagLength()
{
    QFETCH(int, length);
    QFETCH(bool, added);

    MainWindow* window = openWindow(desktop::ThumbnailCatalogLayout);
    auto* editor = window->findChild<desktop::TagEditorView*>();
    QVERIFY(editor);
    selectOnly(0);
    const QString tag(length, QLatin1Char('t'));
    editor->dm_addedit->setText(tag);
    editor->dm_addbut->click();

    QCOMPARE(storedItem(paths.at(0)).tags.count(tag), size_t(added ? 1 : 0));
    QCOMPARE(window->lastTag == tag, added);
    QCOMPARE(editor->dm_addedit->text().isEmpty(), added);
    const QString message = window->statusBar()->currentMessage();
    if (added) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
    } else {
        QVERIFY2(message.startsWith(QStringLiteral("The tag was not added: ")) &&
                     message.contains(QString::number(tavrin::FileItemRecord::maxTagLength)),
                 qPrintable(message));
    }
}

QTEST_MAIN(TestItemDamage)
#include "tst_itemdamage.moc"
