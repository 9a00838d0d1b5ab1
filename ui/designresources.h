#pragma once
// The pictures of the updater's windows, drawn in code so that they need no
// files: the progress window's icon, the Accept button's hover picture and
// the dialog buttons' mouse pointer. Nothing here throws.
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace kelvo {

// The progress window's 16 x 16 icon at 256 colours (Format_Indexed8, hard
// edges, one-bit transparency) and at 32 bits (ARGB, smooth edges).
QImage windowIconImage256();
QImage windowIconImage32();

// Both images as one icon.
QIcon progressWindowIcon();

// The 64 x 64 picture the Accept button shows while the pointer is over it.
QPixmap acceptHoverPicture();

// The 32 x 32 pointer of the message box dialog's buttons.
QCursor dialogButtonPointer();

}  // namespace kelvo
