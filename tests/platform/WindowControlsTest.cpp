// The window's controls on their own, outside any main window: the size
// box filters its own input, the linked panes scroll each other, the folder
// tree brings its folder into view.
#include "FolderTree.h"
#include "LinkedScrollPanes.h"
#include "SizeBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <string>
#include <vector>

namespace {
std::string S(const QString& s)
{
    return s.toStdString();
}

std::vector<int> Numbers(const TSizeBox& box)
{
    std::vector<int> out;
    for (int i = 0; i < box.count(); ++i)
        out.push_back(box.itemData(i).toInt());
    return out;
}
}  // namespace

TEST(SizeBoxTest, TakesTypedDigitsOnlyAndReportsTheKeysItLetThrough)
{
    TSizeBox box;
    box.FillPresets({800, 16, 4096, 640});
    EXPECT_EQ(Numbers(box), (std::vector<int>{16, 640, 800, 4096}));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QApplication::setActiveWindow(&box);
    box.setFocus();
    QSignalSpy keys(&box, &TSizeBox::KeyDown);
    QSignalSpy chosen(&box, &TSizeBox::Click);

    QTest::keyClicks(&box, "1a2-3 4");
    EXPECT_EQ(S(box.currentText()), "1234");
    QTest::keyClick(&box, Qt::Key_5, Qt::KeypadModifier);  // the keypad's digits type digits
    EXPECT_EQ(S(box.currentText()), "12345");
    QTest::keyClick(&box, Qt::Key_6);
    EXPECT_EQ(S(box.currentText()), "12345") << "five characters at most";

    // Pasting, by shortcut or by the middle button, brings nothing in.
    box.lineEdit()->clear();
    QApplication::clipboard()->setText(QStringLiteral("999"));
    if (QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(QStringLiteral("999"), QClipboard::Selection);
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::mouseClick(box.lineEdit(), Qt::MiddleButton);
    EXPECT_EQ(S(box.currentText()), "");

    // Enter is reported and goes no further: nothing is inserted or chosen.
    keys.clear();
    QTest::keyClicks(&box, "77");
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClick(&box, Qt::Key_Insert);
    QTest::keyClick(&box, Qt::Key_F12);
    std::vector<int> codes;
    for (const QList<QVariant>& k : keys)
        codes.push_back(k.at(0).toInt());
    EXPECT_EQ(codes, (std::vector<int>{55, 55, 13, 123})) << "Insert has no code the box takes";
    EXPECT_EQ(Numbers(box), (std::vector<int>{16, 640, 800, 4096}));
    EXPECT_EQ(chosen.count(), 0);

    // Choosing from the list is a click.
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(chosen.count(), 1);
}

// Select All (Ctrl+A) selects the box's text as in any text box, so that
// what is typed next replaces it; it types nothing and is not reported.
TEST(SizeBoxTest, SelectAllSelectsTheTextSoThatTypingReplacesIt)
{
    TSizeBox box;
    box.FillPresets({800, 6028});
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QApplication::setActiveWindow(&box);
    box.setFocus();
    QSignalSpy keys(&box, &TSizeBox::KeyDown);
    QTest::keyClicks(&box, "6028");
    QTest::keyClick(&box, Qt::Key_Home);
    keys.clear();
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(S(box.lineEdit()->selectedText()), "6028");
    EXPECT_EQ(S(box.currentText()), "6028");
    EXPECT_EQ(keys.count(), 0);
    QTest::keyClicks(&box, "3");
    EXPECT_EQ(S(box.currentText()), "3");
    // The filter still holds afterwards.
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&box, "x9");
    EXPECT_EQ(S(box.currentText()), "9");
}

TEST(SizeBoxTest, SelectingANumberAddsItOnceInItsPlace)
{
    TSizeBox box;
    box.FillPresets({16, 4096});
    box.setEditText(QStringLiteral("12"));
    box.SortNumerically();
    EXPECT_EQ(S(box.currentText()), "12") << "the sort keeps the typed text";
    for (int round = 0; round < 2; ++round) {
        box.SelectSize(1600);
        EXPECT_EQ(Numbers(box), (std::vector<int>{16, 1600, 4096})) << round;
        EXPECT_EQ(S(box.currentText()), "1600") << round;
    }
    EXPECT_EQ(box.currentIndex(), 1) << "found the second time, so selected";
}

namespace {
// Two panes over large pictures, with line sizes other than the default.
struct Panes {
    Panes()
    {
        window.resize(300, 400);
        for (QScrollArea*& box : boxes) {
            box = new QScrollArea(&window);
            auto* content = new QWidget;
            content->resize(2000, 3000);
            box->setWidget(content);
        }
        boxes[0]->setGeometry(0, 0, 300, 190);
        boxes[1]->setGeometry(0, 200, 300, 200);
        boxes[0]->verticalScrollBar()->setSingleStep(5);
        boxes[1]->verticalScrollBar()->setSingleStep(7);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // A wheel turn with the pointer over the middle of a widget's visible
    // part, delivered to it; true when someone took it.
    static bool Wheel(QWidget* over, QPoint angle)
    {
        const QPointF global = QPointF(over->mapToGlobal(over->visibleRegion().boundingRect().center()));
        QWheelEvent e(over->mapFromGlobal(global), global, QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        e.ignore();
        QApplication::sendEvent(over, &e);
        return e.isAccepted();
    }
    int V(int i) const { return boxes[i]->verticalScrollBar()->value(); }

    QWidget window;
    QScrollArea* boxes[2] = {};
};
}  // namespace

TEST(LinkedScrollPanesTest, TheWheelMovesBothPanesBySumOfLineSizesAndGathersFractions)
{
    Panes p;
    TLinkedScrollPanes linked(p.boxes[0], p.boxes[1]);
    EXPECT_EQ(linked.ScrollBoxAt(p.boxes[1]->viewport()->mapToGlobal(QPoint(5, 5))), p.boxes[1]);
    EXPECT_EQ(linked.ScrollBoxAt(p.window.mapToGlobal(QPoint(150, 195))), nullptr) << "between the panes";

    EXPECT_TRUE(Panes::Wheel(p.boxes[1]->viewport(), {0, -120}));
    EXPECT_EQ(p.V(0), 12);
    EXPECT_EQ(p.V(1), 12);
    // A smooth-scrolling device: three turns of a third of a notch make one.
    Panes::Wheel(p.boxes[0]->widget(), {0, -40});
    Panes::Wheel(p.boxes[0]->widget(), {0, -40});
    EXPECT_EQ(p.V(0), 12);
    Panes::Wheel(p.boxes[0]->widget(), {0, -40});
    EXPECT_EQ(p.V(0), 24);
    EXPECT_EQ(p.V(1), 24);
    Panes::Wheel(p.boxes[0]->viewport(), {0, 120});
    EXPECT_EQ(p.V(0), 12);
    EXPECT_EQ(p.V(1), 12);

    // A sideways turn is the pane's own scroll, which the other follows.
    Panes::Wheel(p.boxes[0]->viewport(), {-120, 0});
    EXPECT_GT(p.boxes[0]->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(p.boxes[1]->horizontalScrollBar()->value(), p.boxes[0]->horizontalScrollBar()->value());
    EXPECT_EQ(p.V(0), 12);

    // The user's bar actions carry the other pane; code does not.
    p.boxes[1]->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(p.V(0), 19);
    p.boxes[0]->verticalScrollBar()->setValue(100);
    EXPECT_EQ(p.V(1), 19);
}

TEST(LinkedScrollPanesTest, PanesLeftAloneScrollOnTheirOwn)
{
    Panes p;
    Panes::Wheel(p.boxes[0]->viewport(), {0, -120});
    EXPECT_GT(p.V(0), 0);
    EXPECT_EQ(p.V(1), 0);
}

TEST(FolderTreeTest, PathsAndTheRevealOfAFolderSetAgain)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    for (int i = 0; i < 60; ++i)
        QDir(dir.path()).mkpath(QStringLiteral("f%1/inner").arg(i, 2, 10, QLatin1Char('0')));
    TFolderTree tree;
    tree.resize(250, 200);
    QSignalSpy changes(&tree, &TFolderTree::Change);

    EXPECT_FALSE(tree.SetPath(root + "/missing"));
    EXPECT_EQ(tree.Path(), "");
    EXPECT_EQ(changes.count(), 0);
    ASSERT_TRUE(tree.SetPath(root + "/f05/inner/"));
    EXPECT_EQ(tree.Path(), root + "/f05/inner");
    ASSERT_TRUE(tree.SetPath(root + "/f05/inner"));
    EXPECT_EQ(changes.count(), 2) << "the same folder again is reported again";

    auto inView = [&tree] {
        const QRect r = tree.visualRect(tree.currentIndex());
        return r.isValid() && tree.viewport()->rect().contains(r.center());
    };
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    EXPECT_TRUE(tree.RevealPending()) << "a new tree brings its folder into view";
    tree.RevealPath();
    ASSERT_TRUE(QTest::qWaitFor([&tree] { return !tree.RevealPending(); }, 20000));
    EXPECT_TRUE(inView());

    // Once the user has scrolled away, a folder set again (its parents read
    // long ago) is brought into view again, and the reveal then ends.
    tree.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    ASSERT_TRUE(tree.SetPath(root + "/f55/inner"));
    tree.RevealPath();
    ASSERT_TRUE(QTest::qWaitFor([&tree] { return !tree.RevealPending(); }, 20000));
    EXPECT_TRUE(inView());
    EXPECT_EQ(tree.Path(), root + "/f55/inner");

    // A key pressed in the tree ends a reveal at once.
    tree.RevealPath();
    if (tree.RevealPending()) {
        QTest::keyClick(&tree, Qt::Key_Up);
        EXPECT_FALSE(tree.RevealPending());
    }
}

TEST(FolderTreeTest, ADeletedFolderGivesWayToTheFolderThatHeldIt)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    for (const char* d : {"a/inner", "a/inner2", "b", "c/inner"})
        QDir(dir.path()).mkpath(QString::fromLatin1(d));
    TFolderTree tree;
    tree.resize(250, 400);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    QSignalSpy changes(&tree, &TFolderTree::Change);

    // The selected folder itself, then a folder above the selected one, is
    // deleted by another program: never a neighbour the user did not choose.
    struct Case {
        const char* selected;
        const char* deleted;
        const char* then;
    } cases[] = {{"/a/inner", "/a/inner", "/a"}, {"/b", "/b", ""}, {"/c/inner", "/c", ""}};
    for (const Case& c : cases) {
        ASSERT_TRUE(tree.SetPath(root + c.selected));
        tree.RevealPath();
        ASSERT_TRUE(QTest::qWaitFor([&tree] { return !tree.RevealPending(); }, 20000)) << c.selected;
        changes.clear();
        ASSERT_TRUE(QDir(QString::fromStdString(root + c.deleted)).removeRecursively());
        ASSERT_TRUE(QTest::qWaitFor([&] { return tree.Path() != root + c.selected; }, 20000)) << c.deleted;
        QTest::qWait(200);  // every removal the watcher reports has arrived
        EXPECT_EQ(tree.Path(), root + c.then) << c.deleted;
        EXPECT_GE(changes.count(), 1) << "the change is reported, so the file list follows";
    }
}
