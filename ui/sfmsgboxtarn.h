#pragma once
// The message box dialog: the updater's own replacement for a system message
// box, in the progress window's style (dark title strip with a close box, a
// message line, an Accept button). Both buttons close it; the caller cannot
// tell which one was pressed.
//
// Its owner creates it for one showing (Form_Load runs then), sets the title
// caption and the message text and shows it modally; it is hidden once
// closed and goes with its owner:
//     SFMSGBoxTarn box;
//     box.setTitleCaption("Message");
//     box.setMessageText(text);
//     box.showModal();
// Nothing here throws.
#include <QColor>
#include <QDialog>

#include "ui/dragsurfaces.h"

class QLabel;

namespace kelvo {

class FlatButton;
class FlatTextBox;

class SFMSGBoxTarn : public QDialog {
    Q_OBJECT
  public:
    SFMSGBoxTarn();
    ~SFMSGBoxTarn() override;

    void setTitleCaption(const QString& caption);  // MessageTitle
    void setMessageText(const QString& text);      // Message
    // Where the dialog says what it asked of the window system (a system
    // move on Wayland). Default: nowhere.
    void setWindowLog(WindowLog log);

    // Shows the dialog centred on the screen, application-modal (no other
    // window takes input meanwhile), and returns when it has been closed.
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

  private slots:
    void bntAccept_Click();
    void bntClose_Click();
    void bntAccept_MouseEnter(const QPointF& position);
    void bntAccept_MouseLeave(const QPointF& position);
    void bntClose_MouseEnter(const QPointF& position);
    void bntClose_MouseLeave(const QPointF& position);

  private:
    void Form_Load();
    void Unload();

    QColor m_acceptHoverColor;
    QColor m_acceptNormalColor;
    QColor m_closeHoverColor;
    QColor m_closeNormalColor;
    QColor m_titleBackColor;
    QColor m_titleTextColor;
    DragSurfaces m_dragSurfaces{*this};
};

}  // namespace kelvo
