#pragma once
// The message box dialog: the updater's own replacement for a system message
// box, in the progress window's style (dark title strip with a close box, a
// message line, an Accept button). Both buttons close it; the caller cannot
// tell which one was pressed.
//
// There is one instance. instance() loads it on first access (Form_Load runs
// then); closing it unloads it (the object is destroyed) and the next access
// loads it afresh. A caller sets the title caption and the message text and
// shows it modally:
//     auto& box = SFMSGBoxTarn::instance();
//     box.setTitleCaption("Message");
//     box.setMessageText(text);
//     box.showModal();   // `box` is gone once this returns
// Nothing here throws.
#include <QColor>
#include <QDialog>

#include "ui/dragmove.h"
#include "ui/windowdrag.h"

class QLabel;

namespace kelvo {

class FlatButton;
class FlatTextBox;

class SFMSGBoxTarn : public QDialog {
    Q_OBJECT
  public:
    // The one instance, loaded if it is not.
    static SFMSGBoxTarn& instance();
    static bool isLoaded();

    void setTitleCaption(const QString& caption);  // MessageTitle
    void setMessageText(const QString& text);      // Message
    // Where the dialog says what it asked of the window system (a system
    // move on Wayland). Default: nowhere.
    void setWindowLog(WindowLog log);

    // Shows the dialog centred on the screen, application-modal (no other
    // window takes input meanwhile), and returns when it has been closed. The
    // instance is unloaded and destroyed by then: references to it are dead.
    void showModal();

    // Controls, by their design names.
    QLabel* MessageTitle = nullptr;
    FlatButton* bntClose = nullptr;
    FlatTextBox* Message = nullptr;
    FlatButton* bntAccept = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private slots:
    void bntAccept_Click();
    void bntClose_Click();
    void bntAccept_MouseEnter(const QPointF& position);
    void bntAccept_MouseLeave(const QPointF& position);
    void bntClose_MouseEnter(const QPointF& position);
    void bntClose_MouseLeave(const QPointF& position);

  private:
    SFMSGBoxTarn();
    ~SFMSGBoxTarn() override;

    void Form_Load();
    void Unload();
    void Form_MouseMove(int button, float x, float y);
    void MessageTitle_MouseMove(int button, float x, float y);

    static SFMSGBoxTarn* s_instance;

    QColor m_acceptHoverColor;
    QColor m_acceptNormalColor;
    QColor m_closeHoverColor;
    QColor m_closeNormalColor;
    QColor m_titleBackColor;
    QColor m_titleTextColor;
    DragPoint m_titleDragPoint;
    DragPoint m_formDragPoint;
    WindowLog m_windowLog;
    bool m_unloaded = false;
    bool m_inModal = false;
};

}  // namespace kelvo
