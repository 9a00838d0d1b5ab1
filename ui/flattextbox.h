#pragma once
// The flat text box of the updater's windows (the message lines): one line
// of text on the base colour, top-left aligned, with a thin flat border
// instead of a sunken frame. Only the program writes it, so it is read-only
// for the user; the text can still be selected and copied. It keeps its
// mouse events to itself, so that the window under it never sees them.
// Nothing here throws.
#include <QLineEdit>

namespace kelvo {

class FlatTextBox : public QLineEdit {
    Q_OBJECT
  public:
    explicit FlatTextBox(QWidget* parent = nullptr);

    // Shows the text from its beginning, however long it is.
    void setMessageText(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace kelvo
