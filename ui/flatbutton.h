#pragma once
// The flat button of the updater's windows (the close boxes and the Accept
// button): a borderless face in its own colours with a centred caption, an
// optional highlight while the pointer is over it and while it is pressed,
// an optional picture while the pointer is over it, and no focus rectangle.
// It reports the pointer entering and leaving it, and it keeps every mouse
// event to itself, so that the window under it never sees them (a move over
// the button is not a move over the window background). Nothing here throws.
#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QPointF>

namespace kelvo {

class FlatButton : public QAbstractButton {
    Q_OBJECT
  public:
    // When the border is drawn.
    enum class BorderMode { OnHover, Always };

    explicit FlatButton(QWidget* parent = nullptr);

    // Face colour when no highlight applies.
    QColor backColor() const { return m_backColor; }
    void setBackColor(const QColor& color);

    // Caption colour.
    QColor foreColor() const { return m_foreColor; }
    void setForeColor(const QColor& color);

    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);

    BorderMode borderMode() const { return m_borderMode; }
    void setBorderMode(BorderMode mode);

    // Face colour while the pointer is over the button; an invalid colour
    // (the default) means none.
    QColor hoverHighlight() const { return m_hoverHighlight; }
    void setHoverHighlight(const QColor& color);

    // Face colour while the button is held down; invalid (default): none.
    QColor pressedHighlight() const { return m_pressedHighlight; }
    void setPressedHighlight(const QColor& color);

    // Drawn at the left, centred vertically, while the pointer is over the
    // button; a null pixmap (default) means none.
    QPixmap hoverPicture() const { return m_hoverPicture; }
    void setHoverPicture(const QPixmap& picture);

    bool isHovered() const { return m_hovered; }

    // The colour the face is drawn in now: pressed highlight, else hover
    // highlight, else the back colour.
    QColor faceColor() const;

    QSize sizeHint() const override;

  signals:
    // The pointer came over the button / went off it, at this position
    // relative to the button.
    void pointerEntered(const QPointF& position);
    void pointerLeft(const QPointF& position);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    QColor m_backColor{64, 64, 64};
    QColor m_foreColor{255, 255, 255};
    QColor m_borderColor{255, 255, 255};
    QColor m_hoverHighlight;
    QColor m_pressedHighlight;
    BorderMode m_borderMode = BorderMode::OnHover;
    QPixmap m_hoverPicture;
    bool m_hovered = false;
};

}  // namespace kelvo
