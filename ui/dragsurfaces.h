#pragma once
// The drag surfaces of one of the updater's borderless windows, in one event
// filter: the window's background and its title strip each move the window
// with a drag point of their own (ui/dragmove.h), and a press on either asks
// the window system for a move where it places the windows itself
// (ui/windowdrag.h). A control that keeps the pointer to itself (the
// progress bar) neither drags nor lets its moves count as moves over the
// background.
//
// The window holds it as a member; it filters the window's own mouse events
// from its construction on, and those of the controls added to it.
// Nothing here throws.
#include <QObject>
#include <vector>

#include "ui/dragmove.h"
#include "ui/windowdrag.h"

class QEvent;
class QMouseEvent;
class QWidget;

namespace kelvo {

class DragSurfaces : public QObject {
    Q_OBJECT
  public:
    // `window` is a top-level widget that outlives this object.
    explicit DragSurfaces(QWidget& window);

    // The strip (a child of the window) drags the window; its presses, moves
    // and releases stay with it.
    void addTitleStrip(QWidget& strip);
    // The pointer's moves and buttons over the control (a child of the
    // window) go nowhere.
    void addInertControl(QWidget& control);

    // Where a press says what it asked of the window system. Default: nowhere.
    void setWindowLog(WindowLog log);
    const WindowLog& windowLog() const { return m_windowLog; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void move(QWidget& surface, DragPoint& point, const QMouseEvent& event);

    QWidget& m_window;
    QWidget* m_titleStrip = nullptr;
    std::vector<QObject*> m_inertControls;
    DragPoint m_windowPoint;
    DragPoint m_titlePoint;
    WindowLog m_windowLog;
};

}  // namespace kelvo
