#include "ui/dragsurfaces.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>

namespace kelvo {

DragSurfaces::DragSurfaces(QWidget& window) : m_window(window) {
    // Moves without a button keep the background's drag point current.
    m_window.setMouseTracking(true);
    m_window.installEventFilter(this);
}

void DragSurfaces::addTitleStrip(QWidget& strip) {
    m_titleStrip = &strip;
    strip.setMouseTracking(true);
    strip.installEventFilter(this);
}

void DragSurfaces::addInertControl(QWidget& control) {
    m_inertControls.push_back(&control);
    // Its moves without a button would otherwise reach the background.
    control.setMouseTracking(true);
    control.installEventFilter(this);
}

void DragSurfaces::setWindowLog(WindowLog log) { m_windowLog = std::move(log); }

void DragSurfaces::move(QWidget& surface, DragPoint& point, const QMouseEvent& event) {
    const QPointF twips = eventTwips(surface, event);
    dragWindow(m_window, point, dragButtonState(event.buttons()), static_cast<float>(twips.x()),
               static_cast<float>(twips.y()));
}

bool DragSurfaces::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool button = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                        type == QEvent::MouseButtonDblClick;
    if (type != QEvent::MouseMove && !button) return false;
    auto& mouse = *static_cast<QMouseEvent*>(event);

    if (watched == &m_window) {
        // A double click on the background is a press as well; a release is
        // the window's own.
        if (type == QEvent::MouseMove) {
            move(m_window, m_windowPoint, mouse);
        } else if (type != QEvent::MouseButtonRelease) {
            pressOnDragSurface(m_window, mouse, m_windowLog);
        } else {
            return false;
        }
    } else if (watched == m_titleStrip) {
        if (type == QEvent::MouseMove) move(*m_titleStrip, m_titlePoint, mouse);
        if (type == QEvent::MouseButtonPress) pressOnDragSurface(m_window, mouse, m_windowLog);
    } else if (std::find(m_inertControls.begin(), m_inertControls.end(), watched) ==
               m_inertControls.end()) {
        return false;
    }
    // Presses stay with the surface, so that the drag that follows is its own.
    mouse.accept();
    return true;
}

}  // namespace kelvo
