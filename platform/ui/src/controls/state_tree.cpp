/*
 * A one-column tree whose items carry a numbered state, drawn as an image beside the text. The
 * state is an index into images_, where 0 means no image, and StateDelegate draws from the same
 * list that toggle steps through. A click or quick second click on the image, or Space on the
 * current item, leads to toggle, which tells the handler and then moves to the next state.
 * Painting and hit-testing compute the image's place separately, so a change to one has to be made
 * in the other.
 */
#include "ui/controls/state_tree.h"

#include <QCollator>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

#include "ui/images.h"

namespace tessaly::ui {
namespace {

constexpr int stateRole = Qt::UserRole + 1;
constexpr int greyRole = Qt::UserRole + 2;
constexpr int imageMargin = 2;
constexpr int imageSpace = StateTree::stateImageWidth + 2 * imageMargin;
const QColor maskColour(255, 0, 255);

// Draws the item's state image left of its text.
class StateDelegate : public QStyledItemDelegate {
public:
    explicit StateDelegate(StateTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int state = index.data(stateRole).toInt();
        // State 0 or one without an image draws nothing, but the text below is still shifted, so
        // all texts line up.
        if (state > 0 && state < tree_->stateImageCount()) {
            const QPixmap& image = tree_->stateImage(state);
            const int top = option.rect.top() + (option.rect.height() - image.height()) / 2;
            // QRect::right() is the last pixel inside, hence the + 1: with right at 99 and an
            // image 16 wide, left is 82, the image covers 82 to 97 and two pixels stay free.
            const int left = option.direction == Qt::RightToLeft
                                 ? option.rect.right() - imageMargin - image.width() + 1
                                 : option.rect.left() + imageMargin;
            painter->drawPixmap(left, top, image);
        }
        QStyleOptionViewItem text = option;
        if (option.direction == Qt::RightToLeft)
            text.rect.setRight(option.rect.right() - imageSpace);
        else
            text.rect.setLeft(option.rect.left() + imageSpace);
        QStyledItemDelegate::paint(painter, text, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Makes room for the shift that paint gives the text; otherwise long texts would be cut
        // short.
        size.rwidth() += imageSpace;
        size.setHeight(std::max(size.height(), StateTree::stateImageHeight + 2));
        return size;
    }

private:
    StateTree* tree_;
};

QPixmap drawnBox(bool checked) {
    QPixmap image(StateTree::stateImageWidth, StateTree::stateImageHeight);
    // A new pixmap has undefined contents until it is filled.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QColor(64, 64, 64));
    painter.setBrush(Qt::white);
    painter.drawRect(2, 1, 12, 12);
    if (checked) {
        painter.setPen(QPen(Qt::black, 2));
        painter.drawPolyline(QPolygon({QPoint(4, 7), QPoint(7, 10), QPoint(12, 3)}));
    }
    return image;
}

} // namespace

StateTree::StateTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setColumnCount(1);
    setItemDelegate(new StateDelegate(this));
    setDrawnStateImages();
}

void StateTree::setStateImages(const QPixmap& strip) {
    images_ = splitImageStrip(strip, stateImageWidth, stateImageHeight, maskColour);
    viewport()->update();
}

void StateTree::setDrawnStateImages() {
    // The empty first image keeps state and index equal: 1 is the unchecked box, 2 the checked
    // one.
    images_ = {QPixmap(), drawnBox(false), drawnBox(true)};
    viewport()->update();
}

const QPixmap& StateTree::stateImage(int state) const {
    return images_.at(static_cast<std::size_t>(state));
}

// A binary search for the place behind all texts that compare equal or lower, ignoring case. With
// A, B, C present, "b" goes to index 2, after B. It relies on the items already being in this
// order, so items added or renamed in another way would lead it astray.
StateTree::Item StateTree::insertSorted(const QString& text, int state) {
    QCollator collator(locale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    int low = 0, high = topLevelItemCount();
    while (low < high) {
        const int middle = (low + high) / 2;
        if (collator.compare(topLevelItem(middle)->text(0), text) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, stateRole, state);
    insertTopLevelItem(low, item);
    return item;
}

// Compares exactly, case included, unlike the order used by insertSorted. Passing the last find as
// after walks through items of the same text; null starts at the top.
StateTree::Item StateTree::findItem(const QString& text, Item after) const {
    int start = after ? indexOfTopLevelItem(after) + 1 : 0;
    for (int i = start; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->text(0) == text)
            return topLevelItem(i);
    return nullptr;
}

int StateTree::state(Item item) const {
    return item->data(0, stateRole).toInt();
}

void StateTree::setState(Item item, int state) {
    item->setData(0, stateRole, state);
}

void StateTree::setGrey(Item item, bool grey) {
    item->setData(0, greyRole, grey);
    // The grey brush is copied from the palette at this moment; an invalid value later gives the
    // colour back to the style.
    if (grey)
        item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
    else
        item->setData(0, Qt::ForegroundRole, QVariant());
}

bool StateTree::isGrey(Item item) const {
    return item->data(0, greyRole).toBool();
}

void StateTree::setBold(Item item, bool bold) {
    QFont font = item->font(0);
    font.setBold(bold);
    item->setFont(0, font);
}

bool StateTree::isBold(Item item) const {
    return item->font(0).bold();
}

void StateTree::setInfoTip(Item item, const QString& tip) {
    item->setToolTip(0, tip);
}

void StateTree::setToggleHandler(std::function<void(Item, int)> onToggle) {
    onToggle_ = std::move(onToggle);
}

QRect StateTree::stateImageRect(Item item) const {
    const QRect row = visualItemRect(item);
    const int left = layoutDirection() == Qt::RightToLeft ? row.right() - imageMargin - stateImageWidth + 1
                                                          : row.left() + imageMargin;
    return QRect(left, row.top() + (row.height() - stateImageHeight) / 2, stateImageWidth, stateImageHeight);
}

void StateTree::toggle(Item item) {
    // The handler gets the state before the change. The state is read again afterwards, so a
    // handler that sets it decides where the step starts. The item is still used after the call,
    // so the handler must not delete it.
    if (onToggle_)
        onToggle_(item, state(item));
    const int count = stateImageCount();
    if (count < 2)
        return;
    // With three images the states run 1, 2, 1; state 0 enters at 1 and is never returned to. The
    // count includes image 0, so fewer than two images leave nothing to step to.
    int next = state(item) + 1;
    if (next >= count)
        next = 1;
    setState(item, next);
}

void StateTree::mousePressEvent(QMouseEvent* event) {
    Item item = itemAt(event->position().toPoint());
    if (item && event->button() == Qt::LeftButton &&
        stateImageRect(item).contains(event->position().toPoint())) {
        // The press does not reach the base class, so a click on the image neither selects the
        // item nor makes it current.
        toggle(item);
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void StateTree::mouseDoubleClickEvent(QMouseEvent* event) {
    Item item = itemAt(event->position().toPoint());
    // A quick second click on the state image is another toggle, not a double click on the item.
    if (item && stateImageRect(item).contains(event->position().toPoint())) {
        toggle(item);
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void StateTree::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && currentItem()) {
        toggle(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

} // namespace tessaly::ui
