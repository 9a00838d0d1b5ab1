// The main() of the test programs that drive real Qt widgets: all tests run
// inside one QApplication, on the offscreen platform unless QT_QPA_PLATFORM
// names another. Compiled into each such program, not into kelvo_testsupport,
// which stays free of Qt.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A dialog closing while no other window is shown must not end the loops.
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
