// A masked output field: it keeps the whole text an action assigns and shows its first five
// characters. A refresh repaints it at once, still with the text it showed before. The whole
// text is its tool tip, and copying any part of what it shows copies the whole text.
#pragma once

#include <QLineEdit>
#include <string>

#include "platform/form_controls.h"

class QAction;
class QMenu;

namespace rfim {

class OutputEdit final : public QLineEdit, public OutputField {
public:
    static constexpr int MaxLength = 5;

    explicit OutputEdit(QWidget* parent);

    void refresh() override { repaint(); }
    void setText(const std::string& text) override;
    using QLineEdit::setText;

    // The full text last assigned by an action.
    const std::string& assignedText() const { return assigned_; }

    // Copies the whole assigned text while the field shows it, else the selection as typed.
    void copyFullText() const;
    // The field's context menu, whose Copy copies as copyFullText() does; the caller owns it.
    QMenu* createContextMenu();
    // The Copy entry of a line edit's standard context menu, or null.
    static QAction* copyActionOf(const QMenu& menu);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool showsAssignedText() const;
    // Where the system keeps a selection of its own (X11), it gets the whole text too.
    void offerSelection() const;

    std::string assigned_;
};

}  // namespace rfim
