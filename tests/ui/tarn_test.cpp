/*
 * Tests for the Tarn progress window at 96 DPI: its layout and painting, centring on first show,
 * dragging by the title strip and the background, the close box and its highlight, the update
 * timer and run, yielding to events, the message line, parsing download progress and starting
 * registration. The fixture builds a PosixLauncher and then a Tarn given that launcher, and SetUp
 * swaps program ending for a counter. Most tests drive the mouse through QTest on the window
 * handle; the rest send moves straight to one surface.
 */
#include "ui/tarn.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"
#include "ui/designresources.h"
#include "ui/flatbutton.h"
#include "ui/flattextbox.h"
#include "ui/sfmsgboxtarn.h"
#include "ui/twips.h"
#include "update/launcher.h"

namespace kelvo {
namespace {

// QFontInfo reports the family actually chosen after fallback, not the one requested, so these
// checks fail when the expected font is not installed.
QString resolvedFamily(const QWidget& widget) { return QFontInfo(widget.font()).family(); }

// grab() renders the widget into an image even when it is not shown; x and y are widget-local.
QColor pixelAt(QWidget& widget, int x, int y) { return widget.grab().toImage().pixelColor(x, y); }

class TarnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Counting calls lets the tests check that ending happened exactly once, without ending
        // the test process.
        tarn.setEndProgram([this] { ++endCalls; });
        const TwipScale scale = twipScale(tarn);
        // A twip is 1/1440 inch, so at 96 DPI a pixel is 1440 / 96 = 15 twips; every pixel
        // geometry below assumes this.
        ASSERT_DOUBLE_EQ(scale.perPixelX, 15.0) << "these checks are written for 96 DPI";
        ASSERT_DOUBLE_EQ(scale.perPixelY, 15.0);
    }

    void showAndExpose() {
        tarn.show();
        // Waiting for exposure gives the window its handle and its first position before tests
        // read pos() or send events.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tarn));
    }

    // A move reported directly to one surface, as the window system would
    // deliver it there.
    void sendMove(QWidget* surface, QPointF local, Qt::MouseButtons buttons) {
        // The event's own button is NoButton because a move changes no button; buttons is the set
        // held during the move.
        QMouseEvent move(QEvent::MouseMove, local, surface->mapToGlobal(local), Qt::NoButton,
                         buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &move);
    }

    // Declared before tarn, so it is constructed before tarn is given it and destroyed after tarn.
    PosixLauncher launcher;
    Tarn tarn{launcher};
    int endCalls = 0;
};

TEST_F(TarnTest, WindowMatchesItsDesign) {
    // The design size in twips divided by 15.
    EXPECT_EQ(tarn.size(), QSize(283, 129));
    EXPECT_TRUE(tarn.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(tarn.isWindow());
    EXPECT_EQ(tarn.windowTitle(), "Form1");
    EXPECT_EQ(tarn.palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Active, QPalette::Button));

    // Both icon images are 16 by 16: one indexed with at most 256 colours, one 32-bit.
    const QImage icon256 = windowIconImage256();
    const QImage icon32 = windowIconImage32();
    EXPECT_EQ(icon256.size(), QSize(16, 16));
    EXPECT_EQ(icon256.format(), QImage::Format_Indexed8);
    EXPECT_LE(icon256.colorCount(), 256);
    EXPECT_EQ(icon32.size(), QSize(16, 16));
    EXPECT_EQ(icon32.depth(), 32);
    EXPECT_FALSE(tarn.windowIcon().isNull());
    EXPECT_TRUE(tarn.windowIcon().availableSizes().contains(QSize(16, 16)));

    EXPECT_EQ(tarn.TimerUpdate->interval(), 100);
    // The timer is already running after construction, before any show.
    EXPECT_TRUE(tarn.TimerUpdate->isActive());

    // 0, 600, 4215 x 855 twips at 15 twips a pixel: 4215 / 15 = 281 and 855 / 15 = 57.
    EXPECT_EQ(tarn.Message->geometry(), QRect(0, 40, 281, 57));
    EXPECT_EQ(tarn.Message->text(), "Message");
    EXPECT_EQ(tarn.message(), "Message");
    EXPECT_DOUBLE_EQ(tarn.Message->font().pointSizeF(), 9.75);
    EXPECT_EQ(resolvedFamily(*tarn.Message), "Liberation Sans");

    EXPECT_EQ(tarn.ProgressBar->geometry(), QRect(0, 104, 283, 17));
    EXPECT_EQ(tarn.ProgressBar->minimum(), 0);
    EXPECT_EQ(tarn.ProgressBar->maximum(), 100);

    EXPECT_EQ(tarn.Title->geometry(), QRect(0, 0, 281, 27));
    EXPECT_EQ(tarn.Title->text(), " Updating Orvanta Communicator");
    EXPECT_EQ(tarn.Title->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_DOUBLE_EQ(tarn.Title->font().pointSizeF(), 14.25);
    EXPECT_EQ(resolvedFamily(*tarn.Title), "Liberation Sans Narrow");
    EXPECT_EQ(tarn.Title->palette().color(QPalette::Window), QColor(64, 64, 64));
    EXPECT_EQ(tarn.Title->palette().color(QPalette::WindowText), QColor(255, 255, 255));

    EXPECT_EQ(tarn.bntClose->geometry(), QRect(242, 0, 41, 27));
    EXPECT_EQ(tarn.bntClose->text(), "X");
    EXPECT_DOUBLE_EQ(tarn.bntClose->font().pointSizeF(), 8.25);
    // Compared with whatever "Sans Serif" resolves to on this system, not with a fixed family.
    EXPECT_EQ(resolvedFamily(*tarn.bntClose), QFontInfo(QFont("Sans Serif")).family());
    EXPECT_EQ(tarn.bntClose->backColor(), QColor(64, 64, 64));
    EXPECT_EQ(tarn.bntClose->foreColor(), QColor(255, 255, 255));
    EXPECT_EQ(tarn.bntClose->borderColor(), QColor(255, 255, 255));
    EXPECT_EQ(tarn.bntClose->hoverHighlight(), QColor(192, 0, 0));
    EXPECT_EQ(tarn.bntClose->pressedHighlight(), QColor(0, 0, 0));
}

TEST_F(TarnTest, RendersTheStripTheCloseBoxAndTheBackground) {
    const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Button);
    // Each sample lies in one painted region: the strip, the close box face, or the window
    // background.
    EXPECT_EQ(pixelAt(tarn, 238, 1), QColor(64, 64, 64));  // strip, right of the caption
    EXPECT_EQ(pixelAt(tarn, 244, 2), QColor(64, 64, 64));  // close box face
    EXPECT_EQ(pixelAt(tarn, 100, 33), face);               // between strip and message
    EXPECT_EQ(pixelAt(tarn, 282, 60), face);               // right of the message line
    EXPECT_EQ(pixelAt(tarn, 100, 100), face);              // above the bar
    // The caption is drawn in white somewhere in the strip's left part.
    const QImage strip = tarn.grab(QRect(0, 0, 200, 27)).toImage();
    // The search stops at the first white pixel; glyph rendering varies, so no fixed pixel is
    // checked.
    bool white = false;
    for (int y = 0; y < strip.height() && !white; ++y) {
        for (int x = 0; x < strip.width() && !white; ++x) {
            white = strip.pixelColor(x, y) == QColor(255, 255, 255);
        }
    }
    EXPECT_TRUE(white);
}

TEST_F(TarnTest, IsCentredOnTheScreenWhenFirstShown) {
    showAndExpose();
    const QRect area = tarn.screen()->availableGeometry();
    // With an available area of 1024 x 768 at the origin: ((1024 - 283) / 2, (768 - 129) / 2) =
    // (370, 319), integer division dropping the halves.
    EXPECT_EQ(tarn.pos(),
              QPoint(area.x() + (area.width() - 283) / 2, area.y() + (area.height() - 129) / 2));
}

TEST_F(TarnTest, DraggingTheStripAndTheBackgroundMovesTheWindow) {
    showAndExpose();
    QWindow* window = tarn.windowHandle();
    const QPoint start = tarn.pos();

    // Title strip: hover at (20, 10), press, pointer 20 right and 10 down.
    QTest::mouseMove(window, QPoint(20, 10));
    // The hover before the press lets the strip record (20, 10) as its drag point.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseMove(window, QPoint(40, 20));
    // The window moves by the pointer's delta, (40, 20) - (20, 10).
    EXPECT_EQ(tarn.pos(), start + QPoint(20, 10));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(20, 10));

    // Background: hover at (100, 33) between the strip and the message line,
    // press, pointer 10 right and 5 down.
    const QPoint second = tarn.pos();
    QTest::mouseMove(window, QPoint(100, 33));
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(100, 33));
    QTest::mouseMove(window, QPoint(110, 38));
    EXPECT_EQ(tarn.pos(), second + QPoint(10, 5));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(100, 33));

    // Each surface kept its own drag point: a left-button move at the spot
    // each one remembered leaves the window where it is. Had they shared one,
    // the window would jump.
    const QPoint third = tarn.pos();
    // A left-button move at the strip's remembered point gives a zero delta.
    sendMove(tarn.Title, QPointF(20, 10), Qt::LeftButton);
    EXPECT_EQ(tarn.pos(), third);
    sendMove(&tarn, QPointF(100, 33), Qt::LeftButton);
    EXPECT_EQ(tarn.pos(), third);
}

TEST_F(TarnTest, PressesOnTheDragSurfacesAskNothingOfAWindowSystemThatLetsTheProgramPlace) {
    // Offscreen, like X11, leaves placing the windows to the program: the drag
    // rule moves them, and no press asks the window system for a move (its
    // answer here would be no, and the window log would say so).
    std::vector<std::string> lines;
    // The log gathers anything the window reports; this test expects nothing.
    tarn.setWindowLog([&lines](const std::string& line) { lines.push_back(line); });
    showAndExpose();
    for (const QPoint at : {QPoint(20, 10), QPoint(100, 33)}) {  // the strip, the background
        QTest::mousePress(tarn.windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(tarn.windowHandle(), Qt::LeftButton, {}, at);
    }
    // showDialog blocks in the dialog's modal loop, so this queued action runs inside that loop;
    // the final accept click closes the dialog and lets showDialog return.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<SFMSGBoxTarn*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
        for (const QPoint at : {QPoint(30, 12), QPoint(20, 105)}) {
            QTest::mousePress(box->windowHandle(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(box->windowHandle(), Qt::LeftButton, {}, at);
        }
        box->bntAccept->click();
    });
    tarn.showDialog("Update Completed Successfully");
    // The streamed message is built only when the expectation fails, so front() is called only on
    // a non-empty vector.
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(TarnTest, OnlyTheLeftButtonAloneDrags) {
    showAndExpose();
    const QPoint start = tarn.pos();
    // A move with no button only sets the strip's drag point to (20, 10).
    sendMove(tarn.Title, QPointF(20, 10), Qt::NoButton);
    // Right alone, middle alone, left with right, and left with back: any set other than left
    // alone leaves the window still.
    for (const Qt::MouseButtons buttons :
         {Qt::MouseButtons(Qt::RightButton), Qt::MouseButtons(Qt::MiddleButton),
          Qt::LeftButton | Qt::RightButton, Qt::LeftButton | Qt::BackButton}) {
        sendMove(tarn.Title, QPointF(60, 25), buttons);
        sendMove(&tarn, QPointF(60, 35), buttons);
        EXPECT_EQ(tarn.pos(), start) << int(buttons);
    }
    sendMove(tarn.Title, QPointF(60, 25), Qt::LeftButton);
    // (60, 25) - (20, 10) = (40, 15).
    EXPECT_EQ(tarn.pos(), start + QPoint(40, 15));
}

TEST_F(TarnTest, MovesOverOtherControlsAreNotBackgroundMoves) {
    showAndExpose();
    QWindow* window = tarn.windowHandle();
    const QPoint start = tarn.pos();
    // The background remembers (100, 33); the pointer then crosses the bar.
    QTest::mouseMove(window, QPoint(100, 33));
    // The pointer crosses the progress bar before returning to the background.
    QTest::mouseMove(window, QPoint(150, 110));
    QTest::mouseMove(window, QPoint(100, 33));
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(100, 33));
    QTest::mouseMove(window, QPoint(101, 33));
    // (101, 33) - (100, 33) = (1, 0).
    EXPECT_EQ(tarn.pos(), start + QPoint(1, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(100, 33));

    // A press-and-drag on the bar does not move the window.
    const QPoint second = tarn.pos();
    QTest::mouseMove(window, QPoint(150, 110));
    // A 20 by 5 drag that starts on the bar, not on a drag surface.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(150, 110));
    QTest::mouseMove(window, QPoint(170, 115));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(170, 115));
    EXPECT_EQ(tarn.pos(), second);
}

TEST_F(TarnTest, CloseBoxEndsTheProgram) {
    showAndExpose();
    EXPECT_FALSE(tarn.closeRequested());
    // The centre of the close box: 242 + (41 - 1) / 2 = 262 and (27 - 1) / 2 = 13.
    QTest::mouseClick(tarn.windowHandle(), Qt::LeftButton, {}, QPoint(262, 13));
    EXPECT_EQ(endCalls, 1);
    EXPECT_TRUE(tarn.closeRequested());
}

// Without a replacement, ending the program leaves the event loop with status
// 0; a click during a yield of a running update stops it before its next step.
TEST(TarnEnd, CloseDuringARunLeavesTheLoopWithStatusZero) {
    PosixLauncher launcher;
    // No setEndProgram here, so the default ending is what is tested.
    Tarn tarn(launcher);
    tarn.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tarn));
    int steps = 0;
    int stepsAtClick = -1;
    // The timer starts the run once exec runs; the run disables the timer so later ticks do not
    // start it again, and yields once a step so the click can be handled.
    tarn.setUpdateRun([&] {
        tarn.disableTimer();
        for (int i = 0; i < 1000; ++i) {
            ++steps;
            tarn.setMessage(QString("step %1").arg(i));
            tarn.yieldOnce();
            if (tarn.closeRequested()) return;
            // The 5 ms sleep makes 1000 steps last at least 5 s, far past the click at 300 ms.
            QThread::msleep(5);
        }
    });
    QTimer::singleShot(300, [&] {
        stepsAtClick = steps;
        QTest::mouseClick(tarn.windowHandle(), Qt::LeftButton, {}, QPoint(262, 13));
    });
    // Exiting with 99 makes the status check fail instead of hanging the suite.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });  // never hang
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(tarn.closeRequested());
    EXPECT_GT(stepsAtClick, 0);
    // No step follows the yield in which the click was handled.
    EXPECT_EQ(steps, stepsAtClick);
}

TEST_F(TarnTest, ClosingTheWindowOtherwiseEndsTheProgramToo) {
    showAndExpose();
    // Closing without the close box must end the program too.
    tarn.close();
    EXPECT_EQ(endCalls, 1);
    EXPECT_TRUE(tarn.closeRequested());
}

TEST_F(TarnTest, CloseBoxHighlightsUnderThePointerAndWhenPressed) {
    showAndExpose();
    QWindow* window = tarn.windowHandle();
    QTest::mouseMove(window, QPoint(100, 60));
    // (3, 3) is inside the face; (0, 0) lies on the border.
    EXPECT_EQ(pixelAt(*tarn.bntClose, 3, 3), QColor(64, 64, 64));
    QTest::mouseMove(window, QPoint(262, 13));
    EXPECT_TRUE(tarn.bntClose->isHovered());
    EXPECT_EQ(pixelAt(*tarn.bntClose, 3, 3), QColor(192, 0, 0));
    EXPECT_EQ(pixelAt(*tarn.bntClose, 0, 0), QColor(255, 255, 255));  // border
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(262, 13));
    EXPECT_EQ(pixelAt(*tarn.bntClose, 3, 3), QColor(0, 0, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(262, 13));
    QTest::mouseMove(window, QPoint(100, 60));
    EXPECT_FALSE(tarn.bntClose->isHovered());
    EXPECT_EQ(pixelAt(*tarn.bntClose, 3, 3), QColor(64, 64, 64));
}

TEST_F(TarnTest, ClickDuringAYieldIsSeenWhenTheYieldReturns) {
    showAndExpose();
    // Queued, so the click runs only when events are processed, here inside yieldOnce.
    QMetaObject::invokeMethod(tarn.bntClose, &FlatButton::click, Qt::QueuedConnection);
    EXPECT_FALSE(tarn.closeRequested());
    tarn.yieldOnce();
    EXPECT_TRUE(tarn.closeRequested());
    EXPECT_EQ(endCalls, 1);
}

TEST_F(TarnTest, TimerStartsTheRunOnceTheLoopRuns) {
    int runs = 0;
    tarn.setUpdateRun([&] {
        ++runs;
        tarn.disableTimer();
    });
    // Setting the run does not call it; only a timer tick does.
    EXPECT_EQ(runs, 0);  // not before the event loop runs
    // Waits at most 100 x 50 ms = 5 s for the first tick.
    for (int i = 0; i < 100 && runs == 0; ++i) QTest::qWait(50);
    // 300 ms spans three more 100 ms ticks, which would start the run again had it not disabled
    // the timer.
    QTest::qWait(300);  // ticks that would follow
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(tarn.TimerUpdate->isActive());
}

TEST_F(TarnTest, MessageLineShowsWhatTheRunWrites) {
    tarn.setMessage("Dowloading new Kelvo.exe");
    EXPECT_EQ(tarn.message(), "Dowloading new Kelvo.exe");
    // Cursor position 0 keeps the line scrolled to the start of the text.
    EXPECT_EQ(tarn.Message->cursorPosition(), 0);
}

TEST_F(TarnTest, DownloadProgressTakesOnlyNumbersInRange) {
    struct Case {
        const char* text;
        int expected;  // bar value afterwards, starting from 40
    };
    // 12.5 gives 12 and 13.5 gives 14, rounding halves to even; 1e1 is read as 10; out of range,
    // non-numeric, empty, trailing text, nan, inf and too-large values leave the bar at 40.
    const Case cases[] = {
        {"50", 50},   {"0", 0},      {"100", 100}, {" 75 ", 75}, {"12.5", 12},
        {"13.5", 14}, {"1e1", 10},   {"101", 40},  {"-1", 40},   {"abc", 40},
        {"", 40},     {"12abc", 40}, {"nan", 40},  {"inf", 40},  {"1e12", 40},
    };
    for (const auto& c : cases) {
        tarn.ProgressBar->setValue(40);
        const QString text = c.text;
        tarn.DownloadProgress(text);
        EXPECT_EQ(tarn.ProgressBar->value(), c.expected) << "text '" << c.text << "'";
        // The argument itself is left unchanged.
        EXPECT_EQ(text, QString(c.text));
    }
}

// Registration goes through the real launcher to a stand-in `pkexec` on PATH,
// which records where it ran and what it was given once the test lets it.
TEST_F(TarnTest, RegisterFileStartsElevatedRegistrationWithoutWaiting) {
    const test::TempDir folder("kelvo-register");
    const std::string dir = folder.path();
    const std::string out = dir + "/args";
    const std::string go = dir + "/go";
    // The script waits up to 200 x 0.05 s = 10 s for the go file, then writes its working
    // directory and each argument on its own line to a temporary file, renamed at the end so a
    // reader never sees a partial file.
    test::writeFile(dir + "/pkexec",
                    "#!/bin/sh\n"
                    "i=0; while [ ! -e '" +
                        go +
                        "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                        "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                        out + ".tmp' && mv '" + out + ".tmp' '" + out + "'\n");
    // The script must be executable for the PATH lookup to run it.
    ASSERT_EQ(chmod((dir + "/pkexec").c_str(), 0755), 0);
    const QByteArray oldPath = qgetenv("PATH");
    // The folder goes first on PATH so this pkexec is found before any other; PATH is restored
    // right after the call.
    qputenv("PATH", QByteArray::fromStdString(dir) + ":" + oldPath);

    tarn.RegisterFile("/opt/orvanta/codec plugins/my codec.dll");
    qputenv("PATH", oldPath);
    // Returned while the command is still waiting to run.
    EXPECT_FALSE(test::fileExists(out));

    test::writeFile(go, "\n");
    std::string recorded;
    // Polls for up to 200 x 50 ms = 10 s.
    for (int i = 0; i < 200 && recorded.empty(); ++i) {
        QTest::qWait(50);
        recorded = test::readFileOrEmpty(out);
    }
    // Run in "/", with regsvr32 and /s, and the path kept as one argument despite its spaces.
    EXPECT_EQ(recorded, "/\nregsvr32\n/s\n/opt/orvanta/codec plugins/my codec.dll\n");
}

}  // namespace
}  // namespace kelvo
