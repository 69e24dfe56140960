#include "app/output_edit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

#include "platform/number_text.h"

namespace rfim {

OutputEdit::OutputEdit(QWidget* parent) : QLineEdit(parent), assigned_(MaxLength, ' ') {
    setMaxLength(MaxLength);
    QLineEdit::setText(QString::fromStdString(assigned_));
}

void OutputEdit::setText(const std::string& text) {
    assigned_ = text;
    QLineEdit::setText(QString::fromStdString(maskedText(text)));
    setToolTip(QString::fromStdString(text));
}

bool OutputEdit::showsAssignedText() const {
    return QLineEdit::text() == QString::fromStdString(maskedText(assigned_));
}

void OutputEdit::copyFullText() const {
    if (!hasSelectedText()) {
        return;
    }
    QGuiApplication::clipboard()->setText(showsAssignedText() ? QString::fromStdString(assigned_)
                                                              : selectedText());
}

void OutputEdit::offerSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && hasSelectedText() && showsAssignedText()) {
        clipboard->setText(QString::fromStdString(assigned_), QClipboard::Selection);
    }
}

QAction* OutputEdit::copyActionOf(const QMenu& menu) {
    // Named "edit-copy" in newer Qt; before that known by its caption, in the user's language.
    const QString caption = QLineEdit::tr("&Copy");
    for (QAction* action : menu.actions()) {
        if (action->objectName() == QLatin1String("edit-copy") ||
            action->text().startsWith(caption)) {
            return action;
        }
    }
    return nullptr;
}

QMenu* OutputEdit::createContextMenu() {
    QMenu* menu = createStandardContextMenu();
    if (QAction* copyAction = copyActionOf(*menu)) {
        QObject::disconnect(copyAction, &QAction::triggered, nullptr, nullptr);
        connect(copyAction, &QAction::triggered, this, [this] { copyFullText(); });
    }
    return menu;
}

void OutputEdit::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copyFullText();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
    offerSelection();
}

void OutputEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    offerSelection();
}

void OutputEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    QLineEdit::mouseDoubleClickEvent(event);
    offerSelection();
}

void OutputEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace rfim
