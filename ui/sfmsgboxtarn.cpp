#include "ui/sfmsgboxtarn.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>

#include "ui/designresources.h"
#include "ui/flatbutton.h"
#include "ui/flattextbox.h"
#include "ui/formdesign.h"

namespace kelvo {
namespace {

// The Accept caption's colour: the system colour of inactive window borders.
// Qt has no border role; the closest is the face of an inactive window, from
// which the styles that draw their own frames take the inactive frame.
QColor inactiveBorderColor(const QWidget& widget) {
    return widget.palette().color(QPalette::Inactive, QPalette::Window);
}

}  // namespace

SFMSGBoxTarn::SFMSGBoxTarn() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("SFMSGBoxTarn");
    setWindowTitle("Form1");
    setModal(true);
    sizeInTwips(*this, 4245, 2175);
    setBackColor(*this, QColor(224, 224, 224));

    MessageTitle = addTitleStrip(*this, "MessageTitle", 0, 0, 3630, 405, " MessageTitle");
    m_dragSurfaces.addTitleStrip(*MessageTitle);

    const QCursor pointer = dialogButtonPointer();

    bntClose = addCloseBox(*this, "bntClose", 3630, 0, 615, 405);
    bntClose->setCursor(pointer);

    Message = addMessageLine(*this, "Message", 0, 600, 4215, 855, "Message");

    bntAccept = new FlatButton(this);
    bntAccept->setObjectName("bntAccept");
    placeInTwips(*bntAccept, 1200, 1680, 1785, 405);
    bntAccept->setText("Accept");
    bntAccept->setFont(designFont("Arial", 12));
    bntAccept->setBackColor(kStripBack);
    bntAccept->setForeColor(inactiveBorderColor(*this));
    bntAccept->setBorderColor(kStripText);
    bntAccept->setBorderMode(FlatButton::BorderMode::Always);
    bntAccept->setHoverPicture(acceptHoverPicture());
    bntAccept->setCursor(pointer);

    connect(bntAccept, &FlatButton::clicked, this, &SFMSGBoxTarn::bntAccept_Click);
    connect(bntClose, &FlatButton::clicked, this, &SFMSGBoxTarn::bntClose_Click);
    connect(bntAccept, &FlatButton::pointerEntered, this, &SFMSGBoxTarn::bntAccept_MouseEnter);
    connect(bntAccept, &FlatButton::pointerLeft, this, &SFMSGBoxTarn::bntAccept_MouseLeave);
    connect(bntClose, &FlatButton::pointerEntered, this, &SFMSGBoxTarn::bntClose_MouseEnter);
    connect(bntClose, &FlatButton::pointerLeft, this, &SFMSGBoxTarn::bntClose_MouseLeave);

    Form_Load();
}

SFMSGBoxTarn::~SFMSGBoxTarn() = default;

void SFMSGBoxTarn::Form_Load() {
    m_acceptHoverColor = QColor(0, 0, 139);
    m_acceptNormalColor = QColor(64, 64, 64);
    m_closeHoverColor = QColor(0, 0, 139);
    m_closeNormalColor = QColor(64, 64, 64);
    m_titleBackColor = QColor(64, 64, 64);
    m_titleTextColor = QColor(255, 255, 255);

    setLabelColors(*MessageTitle, m_titleBackColor, m_titleTextColor);

    bntClose->setBackColor(m_titleBackColor);
    // The close box's second colour is its caption; its border is white by
    // design as well, so either choice looks the same.
    bntClose->setForeColor(m_titleTextColor);
}

void SFMSGBoxTarn::setTitleCaption(const QString& caption) { MessageTitle->setText(caption); }

void SFMSGBoxTarn::setMessageText(const QString& text) { Message->setMessageText(text); }

void SFMSGBoxTarn::setWindowLog(WindowLog log) { m_dragSurfaces.setWindowLog(std::move(log)); }

void SFMSGBoxTarn::showModal() { exec(); }

// Hides the dialog and ends showModal's wait.
void SFMSGBoxTarn::Unload() { done(QDialog::Rejected); }

void SFMSGBoxTarn::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOnScreen(*this);
}

void SFMSGBoxTarn::closeEvent(QCloseEvent* event) {
    // Closed by the window system (there is no title bar): same as a button.
    Unload();
    event->accept();
}

void SFMSGBoxTarn::keyPressEvent(QKeyEvent* event) {
    // No button is the cancel button: Escape does not close the dialog.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SFMSGBoxTarn::bntAccept_Click() { Unload(); }

void SFMSGBoxTarn::bntClose_Click() { Unload(); }

void SFMSGBoxTarn::bntAccept_MouseEnter(const QPointF& /*position*/) {
    bntAccept->setBackColor(m_acceptHoverColor);
}

void SFMSGBoxTarn::bntAccept_MouseLeave(const QPointF& /*position*/) {
    bntAccept->setBackColor(m_acceptNormalColor);
}

void SFMSGBoxTarn::bntClose_MouseEnter(const QPointF& /*position*/) {
    bntClose->setBackColor(m_closeHoverColor);
}

void SFMSGBoxTarn::bntClose_MouseLeave(const QPointF& /*position*/) {
    bntClose->setBackColor(m_closeNormalColor);
}

}  // namespace kelvo
