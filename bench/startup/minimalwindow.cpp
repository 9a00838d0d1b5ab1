// The reference for the start-up benchmark: a Qt Widgets program that shows
// one small window and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(283, 129);
    window.setWindowTitle("Form1");
    window.show();
    return app.exec();
}
