// The tree of the pages' profiles and scanners: root items sorted by the locale's collation, each with a
// state image (from a strip of 16 x 15 images with a magenta mask, or drawn check boxes), grey or bold text
// and an info tip. A click on the state image, or the space key, steps the item's state by one (wrapping
// after the last image to 1) after the toggle handler has seen the old state, so that the handler may set the
// state that precedes the one it wants.
#pragma once

#include <functional>
#include <vector>

#include <QPixmap>
#include <QTreeWidget>

namespace tessaly::ui {

class StateTree : public QTreeWidget {
public:
    using Item = QTreeWidgetItem*;
    static constexpr int stateImageWidth = 16;
    static constexpr int stateImageHeight = 15;

    explicit StateTree(QWidget* parent = nullptr);

    // The state images: the strip's images from the left, index 0 never shown (state 0 has no image).
    void setStateImages(const QPixmap& strip);
    // Without a strip: drawn images, 1 an unchecked and 2 a checked box (the default).
    void setDrawnStateImages();
    int stateImageCount() const { return static_cast<int>(images_.size()); }
    const QPixmap& stateImage(int state) const;

    // A root item inserted at its place in the locale's collation of the texts.
    Item insertSorted(const QString& text, int state = 0);
    // The first root item with exactly this text, after `after` when one is given; null when none.
    Item findItem(const QString& text, Item after = nullptr) const;

    int state(Item item) const;
    void setState(Item item, int state);
    void setGrey(Item item, bool grey);
    bool isGrey(Item item) const;
    void setBold(Item item, bool bold);
    bool isBold(Item item) const;
    void setInfoTip(Item item, const QString& tip);

    void setToggleHandler(std::function<void(Item item, int oldState)> onToggle);
    // Where the item's state image is drawn, in viewport coordinates.
    QRect stateImageRect(Item item) const;
    // Steps the item's state as a click on its state image does.
    void toggle(Item item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<QPixmap> images_;
    std::function<void(Item, int)> onToggle_;
};

} // namespace tessaly::ui
