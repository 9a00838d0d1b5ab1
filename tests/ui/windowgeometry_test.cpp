// The places where scripts/demo, scripts/screenshot-ui and the tests under
// Xvfb find and press the updater's windows (tests/support/windowgeometry.env)
// are those of the real widgets: the middle of each button, on top at that
// point, in windows of the sizes by which they are told apart.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <string>

#include "tests/support/windowgeometry.h"
#include "ui/flatbutton.h"
#include "ui/sfmsgboxtarn.h"
#include "ui/tarn.h"
#include "ui/twips.h"
#include "update/launcher.h"

namespace kelvo {
namespace {

namespace geometry = test::windowgeometry;

const QPoint kAccept(geometry::kAcceptX, geometry::kAcceptY);
const QPoint kClose(geometry::kCloseX, geometry::kCloseY);

// "139,125", for the messages.
std::string text(const QPoint& point) {
    return std::to_string(point.x()) + "," + std::to_string(point.y());
}
std::string text(const QSize& size) {
    return std::to_string(size.width()) + " x " + std::to_string(size.height());
}

TEST(WindowGeometry, TheProgressWindowIsPressedOnItsCloseBox) {
    PosixLauncher launcher;
    Tarn tarn(launcher);
    tarn.disableTimer();
    tarn.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tarn));
    ASSERT_DOUBLE_EQ(twipScale(tarn).perPixelX, 15.0) << "the values are for 96 DPI";
    ASSERT_DOUBLE_EQ(twipScale(tarn).perPixelY, 15.0);

    EXPECT_EQ(text(tarn.size()), text(QSize(geometry::kWindowWidth, geometry::kProgressHeight)));
    EXPECT_EQ(tarn.childAt(kClose), tarn.bntClose) << "at " << text(kClose);
    EXPECT_EQ(text(tarn.bntClose->geometry().center()), text(kClose));
}

TEST(WindowGeometry, TheDialogIsTallerAndPressedOnAcceptAndItsCloseBox) {
    EXPECT_GT(geometry::kDialogHeight, geometry::kProgressHeight)
        << "the dialog is told from the progress window by its height";
    bool checked = false;
    SFMSGBoxTarn dialog;
    QPointer<SFMSGBoxTarn> box(&dialog);
    QTimer::singleShot(0, [box, &checked] {
        if (!box) return;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(box.data()));
        EXPECT_DOUBLE_EQ(twipScale(*box).perPixelX, 15.0) << "the values are for 96 DPI";
        EXPECT_DOUBLE_EQ(twipScale(*box).perPixelY, 15.0);
        EXPECT_EQ(text(box->size()), text(QSize(geometry::kWindowWidth, geometry::kDialogHeight)));
        EXPECT_EQ(box->childAt(kAccept), box->bntAccept) << "at " << text(kAccept);
        EXPECT_EQ(text(box->bntAccept->geometry().center()), text(kAccept));
        EXPECT_EQ(box->childAt(kClose), box->bntClose) << "at " << text(kClose);
        EXPECT_EQ(text(box->bntClose->geometry().center()), text(kClose));
        checked = true;
        box->close();
    });
    dialog.showModal();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace kelvo
