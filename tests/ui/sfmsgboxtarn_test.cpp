/*
 * Tests of the SFMSGBoxTarn dialog: its layout and colours at 96 DPI, a fresh dialog for each
 * Tarn::showDialog call, the progress window ignoring input while a dialog is up, hover colours,
 * dragging, and Escape. whenShown queues a zero-delay timer, which fires inside the modal event
 * loop of the next dialog shown. The callback must close that dialog. If it does not, the helper
 * reports a failure and closes it, so the wait returns. TearDown checks that no modal widget is
 * left.
 */
#include "ui/sfmsgboxtarn.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "ui/flatbutton.h"
#include "ui/flattextbox.h"
#include "ui/tarn.h"
#include "ui/twips.h"
#include "update/launcher.h"

namespace kelvo {
namespace {

// grab() renders the widget into an image, so x and y are relative to that widget.
QColor pixelAt(QWidget& widget, int x, int y) { return widget.grab().toImage().pixelColor(x, y); }

// Runs `whileShown` inside the wait of the dialog shown next, once it is on
// screen. A dialog still open after that (a failed check) is closed, so that
// a failure never hangs the test.
void whenShown(const std::function<void(SFMSGBoxTarn&)>& whileShown) {
    // The timer runs only once an event loop runs, which here is the modal loop entered after
    // whenShown returns; whenShown therefore has to be called before the dialog is shown.
    QTimer::singleShot(0, [whileShown] {
        // The guard turns null when whileShown causes the dialog to be deleted, so the check after
        // the callback never touches a deleted widget.
        QPointer<SFMSGBoxTarn> guard(
            qobject_cast<SFMSGBoxTarn*>(QApplication::activeModalWidget()));
        if (!guard) {
            ADD_FAILURE() << "no dialog was shown";
            return;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(guard.data()));
        whileShown(*guard);
        if (guard && guard->isVisible()) {
            ADD_FAILURE() << "the dialog was still open";
            guard->close();
        }
    });
}

// A dialog of its own, shown modally with `whileShown` run inside its wait.
void showModalWith(const std::function<void(SFMSGBoxTarn&)>& whileShown) {
    SFMSGBoxTarn box;
    whenShown(whileShown);
    box.showModal();
    // showModal returns only after the dialog has closed, so the dialog must be hidden by then.
    EXPECT_FALSE(box.isVisible());
}

// The centre is in the parent's coordinates, which serve as window positions for the dialog's own
// buttons.
QPoint centreOf(const QWidget& child) { return child.geometry().center(); }

class SFMSGBoxTarnTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(QApplication::activeModalWidget(), nullptr); }
};

TEST_F(SFMSGBoxTarnTest, DialogMatchesItsDesign) {
    bool checked = false;
    showModalWith([&](SFMSGBoxTarn& box) {
        const TwipScale scale = twipScale(box);
        // At 15 twips per pixel, 283 x 145 pixels is 4245 x 2175 twips.
        ASSERT_DOUBLE_EQ(scale.perPixelX, 15.0) << "these checks are written for 96 DPI";
        EXPECT_EQ(box.size(), QSize(283, 145));
        EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(box.windowTitle(), "Form1");
        EXPECT_TRUE(box.windowIcon().isNull());
        EXPECT_EQ(box.palette().color(QPalette::Window), QColor(224, 224, 224));
        const QRect area = box.screen()->availableGeometry();
        // Centred in the available area with integer halves, so an 800 x 600 area gives (258,
        // 227).
        EXPECT_EQ(box.pos(), QPoint(area.x() + (area.width() - 283) / 2,
                                    area.y() + (area.height() - 145) / 2));

        // The title strip (0 to 242) and the close box (242 to 283) together fill the 283-pixel
        // width at the same 27-pixel height.
        EXPECT_EQ(box.MessageTitle->geometry(), QRect(0, 0, 242, 27));
        EXPECT_EQ(box.MessageTitle->text(), " MessageTitle");
        EXPECT_DOUBLE_EQ(box.MessageTitle->font().pointSizeF(), 14.25);
        EXPECT_EQ(QFontInfo(box.MessageTitle->font()).family(), "Liberation Sans Narrow");
        EXPECT_EQ(box.MessageTitle->palette().color(QPalette::Window), QColor(64, 64, 64));
        EXPECT_EQ(box.MessageTitle->palette().color(QPalette::WindowText), QColor(255, 255, 255));

        EXPECT_EQ(box.bntClose->geometry(), QRect(242, 0, 41, 27));
        EXPECT_EQ(box.bntClose->text(), "X");
        EXPECT_DOUBLE_EQ(box.bntClose->font().pointSizeF(), 8.25);
        EXPECT_EQ(box.bntClose->backColor(), QColor(64, 64, 64));
        EXPECT_EQ(box.bntClose->foreColor(), QColor(255, 255, 255));
        EXPECT_EQ(box.bntClose->borderColor(), QColor(255, 255, 255));
        EXPECT_EQ(box.bntClose->hoverHighlight(), QColor(192, 0, 0));
        EXPECT_EQ(box.bntClose->pressedHighlight(), QColor(0, 0, 0));
        EXPECT_EQ(box.bntClose->cursor().shape(), Qt::BitmapCursor);
        EXPECT_EQ(box.bntClose->cursor().pixmap().size(), QSize(32, 32));

        EXPECT_EQ(box.Message->geometry(), QRect(0, 40, 281, 57));
        EXPECT_EQ(box.Message->text(), "Message");
        EXPECT_DOUBLE_EQ(box.Message->font().pointSizeF(), 9.75);
        EXPECT_EQ(QFontInfo(box.Message->font()).family(), "Liberation Sans");

        EXPECT_EQ(box.bntAccept->geometry(), QRect(80, 112, 119, 27));
        EXPECT_EQ(box.bntAccept->text(), "Accept");
        EXPECT_DOUBLE_EQ(box.bntAccept->font().pointSizeF(), 12.0);
        EXPECT_EQ(QFontInfo(box.bntAccept->font()).family(), "Liberation Sans");
        EXPECT_EQ(box.bntAccept->backColor(), QColor(64, 64, 64));
        EXPECT_EQ(box.bntAccept->foreColor(),
                  box.palette().color(QPalette::Inactive, QPalette::Window));
        EXPECT_EQ(box.bntAccept->borderColor(), QColor(255, 255, 255));
        EXPECT_EQ(box.bntAccept->borderMode(), FlatButton::BorderMode::Always);
        EXPECT_EQ(box.bntAccept->hoverPicture().size(), QSize(64, 64));
        EXPECT_EQ(box.bntAccept->cursor().shape(), Qt::BitmapCursor);

        // Rendered: strip, close box, background, Accept face and border.
        EXPECT_EQ(pixelAt(box, 238, 1), QColor(64, 64, 64));
        EXPECT_EQ(pixelAt(box, 244, 2), QColor(64, 64, 64));
        EXPECT_EQ(pixelAt(box, 100, 33), QColor(224, 224, 224));
        EXPECT_EQ(pixelAt(box, 82, 114), QColor(64, 64, 64));
        EXPECT_EQ(pixelAt(box, 80, 112), QColor(255, 255, 255));
        checked = true;
        // Closing the dialog ends its modal loop; without this, whenShown reports it as still
        // open.
        box.bntAccept->click();
    });
    EXPECT_TRUE(checked);
}

// The progress window shows a dialog of its own for each text, titled
// "Message", and it is gone once showDialog returns: nothing of one showing
// (here the Accept button's hover colour) is left in the next.
TEST_F(SFMSGBoxTarnTest, EachDialogOfTheProgressWindowIsFreshAndGoneAfterwards) {
    PosixLauncher launcher;
    Tarn tarn(launcher);
    tarn.disableTimer();
    bool shown = false;
    QPointer<SFMSGBoxTarn> first;
    whenShown([&](SFMSGBoxTarn& box) {
        shown = true;
        first = &box;
        EXPECT_EQ(box.MessageTitle->text(), "Message");
        EXPECT_EQ(box.Message->text(), "Error Downloading Master.MDB");
        // Starting at a point off every button makes the move onto Accept a real entry, which
        // turns on its hover colour.
        QTest::mouseMove(box.windowHandle(), QPoint(100, 70));
        QTest::mouseMove(box.windowHandle(), centreOf(*box.bntAccept));
        EXPECT_EQ(box.bntAccept->backColor(), QColor(0, 0, 139));
        box.bntClose->click();
    });
    tarn.showDialog("Error Downloading Master.MDB");
    EXPECT_TRUE(shown);
    // The QPointer has gone null, so showDialog deleted the dialog before returning.
    EXPECT_TRUE(first.isNull()) << "the dialog outlived showDialog";

    whenShown([](SFMSGBoxTarn& box) {
        EXPECT_EQ(box.MessageTitle->text(), "Message");
        EXPECT_EQ(box.Message->text(), "Update Completed Successfully");
        // The normal colour shows this is a new dialog that kept no hover state from the first.
        EXPECT_EQ(box.bntAccept->backColor(), QColor(64, 64, 64));
        box.bntAccept->click();
    });
    tarn.showDialog("Update Completed Successfully");
}

// Accept and the close box, clicked through the window system, return to the
// caller the same way; while the dialog is up the progress window takes no
// input.
TEST_F(SFMSGBoxTarnTest, BothButtonsReturnToTheCallerAndTheProgressWindowWaits) {
    PosixLauncher launcher;
    Tarn tarn(launcher);
    int endCalls = 0;
    tarn.setEndProgram([&] { ++endCalls; });
    tarn.move(0, 0);
    tarn.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tarn));
    const QPoint tarnClose = centreOf(*tarn.bntClose);

    // Run once ending with Accept and once ending with the close box.
    for (const bool accept : {true, false}) {
        QPointer<SFMSGBoxTarn> seen;
        whenShown([&](SFMSGBoxTarn& box) {
            seen = &box;
            EXPECT_EQ(box.Message->text(), accept ? "accept" : "close");
            // A real click on the progress window's close box while the dialog is up must be
            // ignored: the end callback is not run and no close is requested.
            QTest::mouseClick(tarn.windowHandle(), Qt::LeftButton, {}, tarnClose);
            EXPECT_EQ(endCalls, 0) << "the progress window took a click";
            EXPECT_FALSE(tarn.closeRequested());
            FlatButton* button = accept ? box.bntAccept : box.bntClose;
            QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {}, centreOf(*button));
        });
        tarn.showDialog(accept ? "accept" : "close");
        EXPECT_TRUE(seen.isNull()) << "the dialog was not destroyed";
    }

    // Once the dialog is gone, the same click reaches the progress window.
    QTest::mouseClick(tarn.windowHandle(), Qt::LeftButton, {}, tarnClose);
    EXPECT_EQ(endCalls, 1);
}

TEST_F(SFMSGBoxTarnTest, HoverSwapsTheButtonBackgrounds) {
    showModalWith([](SFMSGBoxTarn& box) {
        QWindow* window = box.windowHandle();
        const QColor hover(0, 0, 139);
        const QColor normal(64, 64, 64);
        // (100, 70) lies inside the message label, away from both buttons.
        QTest::mouseMove(window, QPoint(100, 70));
        EXPECT_EQ(box.bntAccept->backColor(), normal);

        QTest::mouseMove(window, centreOf(*box.bntAccept));
        EXPECT_EQ(box.bntAccept->backColor(), hover);
        // (110, 3) lies inside Accept, which is 119 pixels wide.
        EXPECT_EQ(pixelAt(*box.bntAccept, 110, 3), hover);
        QTest::mouseMove(window, QPoint(100, 70));
        EXPECT_EQ(box.bntAccept->backColor(), normal);
        EXPECT_EQ(pixelAt(*box.bntAccept, 110, 3), normal);

        QTest::mouseMove(window, centreOf(*box.bntClose));
        EXPECT_EQ(box.bntClose->backColor(), hover);
        // On screen the close box's own hover highlight covers its face.
        EXPECT_EQ(pixelAt(*box.bntClose, 3, 3), QColor(192, 0, 0));
        QTest::mouseMove(window, QPoint(100, 70));
        EXPECT_EQ(box.bntClose->backColor(), normal);
        EXPECT_EQ(pixelAt(*box.bntClose, 3, 3), normal);

        box.bntAccept->click();
    });
}

TEST_F(SFMSGBoxTarnTest, DragsByTheStripWithTheLeftButtonOnly) {
    showModalWith([](SFMSGBoxTarn& box) {
        QWindow* window = box.windowHandle();
        const QPoint start = box.pos();
        // (30, 12) lies in the title strip, which runs from 0 to 242 across and 0 to 27 down.
        QTest::mouseMove(window, QPoint(30, 12));
        QTest::mousePress(window, Qt::RightButton, {}, QPoint(30, 12));
        QTest::mouseMove(window, QPoint(60, 30));
        EXPECT_EQ(box.pos(), start);
        QTest::mouseRelease(window, Qt::RightButton, {}, QPoint(60, 30));

        QTest::mouseMove(window, QPoint(30, 12));
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(30, 12));
        QTest::mouseMove(window, QPoint(60, 30));
        // The pointer moved from (30, 12) to (60, 30), so the window moves by (30, 18).
        EXPECT_EQ(box.pos(), start + QPoint(30, 18));
        // The window moved with the pointer, so the pointer is back at (30, 12) in window
        // coordinates.
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(30, 12));

        // The background drags too.
        const QPoint second = box.pos();
        // (20, 105) lies on the background, below the message (which ends at 97) and left of
        // Accept (which starts at 80).
        QTest::mouseMove(window, QPoint(20, 105));
        QTest::mousePress(window, Qt::LeftButton, {}, QPoint(20, 105));
        QTest::mouseMove(window, QPoint(15, 100));
        EXPECT_EQ(box.pos(), second + QPoint(-5, -5));
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(20, 105));
        box.bntAccept->click();
    });
}

TEST_F(SFMSGBoxTarnTest, EscapeDoesNotCloseIt) {
    showModalWith([](SFMSGBoxTarn& box) {
        // The dialog must still be open after Escape, so Accept is clicked afterwards to end the
        // wait.
        QTest::keyClick(&box, Qt::Key_Escape);
        EXPECT_TRUE(box.isVisible());
        box.bntAccept->click();
    });
}

}  // namespace
}  // namespace kelvo
