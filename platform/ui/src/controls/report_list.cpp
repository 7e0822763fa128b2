/*
 * A flat table with optional check boxes, one column of links, grey rows, and its own sorting and
 * tooltips. Rows are addressed by index, and a row's data, grey flag and link flag are kept in
 * item roles on column 0, whatever column they affect on screen. A user's click on a check box
 * arrives in ReportRow::setData, which asks the veto; the list's own methods raise the row's
 * programmatic flag to pass it. Removing or sorting rows changes their indices, so a caller that
 * has to recognise a row later should go by its rowData.
 */
#include "ui/controls/report_list.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace tessaly::ui {

const QColor ReportList::linkColour(0, 0, 205);

namespace {

constexpr int dataRole = Qt::UserRole + 1;
constexpr int greyRole = Qt::UserRole + 2;
constexpr int linkRole = Qt::UserRole + 3;
constexpr int tipLimit = 80;
constexpr int tipCut = 75;
constexpr int textMargin = 4;

// Shared by the delegate that draws a link and by linkTextRect, which measures it; with different
// fonts the clickable area would not match the visible text.
QFont linkFont(QFont font) {
    font.setPixelSize(ReportList::linkPixelSize);
    font.setUnderline(true);
    font.setWeight(QFont::Normal);
    return font;
}

// Draws the link cells.
class LinkDelegate : public QStyledItemDelegate {
public:
    explicit LinkDelegate(ReportList* list) : QStyledItemDelegate(list), list_(list) {}

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The link flag is read from column 0 of the row, because setLink stores it there and not
        // in the link column.
        if (index.column() == list_->linkColumn() && index.siblingAtColumn(0).data(linkRole).toBool()) {
            option->font = linkFont(option->font);
            option->fontMetrics = QFontMetrics(option->font);
            option->palette.setColor(QPalette::Text, ReportList::linkColour);
            // Keeps the link colour on a selected row too, where the style draws with
            // HighlightedText.
            option->palette.setColor(QPalette::HighlightedText, ReportList::linkColour);
        }
    }

private:
    ReportList* list_;
};

} // namespace

// A row that asks the list's veto before the user changes its check.
class ReportRow : public QTreeWidgetItem {
public:
    explicit ReportRow(const QStringList& texts) : QTreeWidgetItem(texts) {}

    // Returning without calling the base leaves the old check state in place, which is how a veto
    // takes effect. Only the check state of column 0 is guarded; other roles pass straight
    // through. A row not yet in a list has nobody to ask and is changed freely.
    void setData(int column, int role, const QVariant& value) override {
        if (role == Qt::CheckStateRole && column == 0 && !programmatic) {
            auto* list = static_cast<ReportList*>(treeWidget());
            const bool checked = value.toInt() == Qt::Checked;
            if (list && !list->allowsCheck(list->indexOfTopLevelItem(this), checked))
                return;
        }
        QTreeWidgetItem::setData(column, role, value);
    }

    // Raised only around a check change made by the list itself, and lowered right after, so that
    // the user's next click is asked about again.
    bool programmatic = false;
};

ReportList::ReportList(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setItemDelegate(new LinkDelegate(this));
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(1);
    // A heading is never made narrower than 50 pixels: such a change is undone.
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int oldWidth, int newWidth) {
        // Going from 60 to 30 is set back to 60. That resize signals again as 30 to 60, which
        // fails this test, so the correction ends after one round.
        if (newWidth < minimumColumnWidth && oldWidth >= minimumColumnWidth)
            header()->resizeSection(column, oldWidth);
    });
}

void ReportList::setColumns(const std::vector<Column>& columns) {
    QStringList headings;
    for (const auto& column : columns)
        headings << column.heading;
    setColumnCount(static_cast<int>(columns.size()));
    setHeaderLabels(headings);
    for (std::size_t i = 0; i < columns.size(); ++i)
        header()->resizeSection(static_cast<int>(i), columns[i].width);
}

int ReportList::addRow(const QStringList& texts) {
    auto* row = new ReportRow(texts);
    if (checkBoxes_) {
        row->programmatic = true;
        row->setCheckState(0, Qt::Unchecked);
        row->programmatic = false;
    }
    addTopLevelItem(row);
    return topLevelItemCount() - 1;
}

void ReportList::removeRow(int row) {
    // The later rows move up by one. An index out of range takes nothing, and deleting null does
    // nothing.
    delete takeTopLevelItem(row);
}

void ReportList::clearRows() {
    clear();
}

QString ReportList::text(int row, int column) const {
    const auto* item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

void ReportList::setText(int row, int column, const QString& text) {
    if (auto* item = topLevelItem(row))
        item->setText(column, text);
}

void ReportList::setRowData(int row, const QVariant& value) {
    if (auto* item = topLevelItem(row))
        item->setData(0, dataRole, value);
}

QVariant ReportList::rowData(int row) const {
    const auto* item = topLevelItem(row);
    return item ? item->data(0, dataRole) : QVariant();
}

void ReportList::setCheckBoxes(bool on) {
    checkBoxes_ = on;
    for (int row = 0; row < rowCount(); ++row) {
        // The cast relies on addRow being the way rows get in: each top-level item has to be a
        // ReportRow.
        auto* item = static_cast<ReportRow*>(topLevelItem(row));
        item->programmatic = true;
        // Switching on resets every row to unchecked, even if the boxes were on already. Switching
        // off removes the state altogether, since a row with any check state, unchecked included,
        // is drawn with a box.
        if (on)
            item->setCheckState(0, Qt::Unchecked);
        else
            item->setData(0, Qt::CheckStateRole, QVariant());
        item->programmatic = false;
    }
}

bool ReportList::isChecked(int row) const {
    const auto* item = topLevelItem(row);
    return item && item->checkState(0) == Qt::Checked;
}

void ReportList::setChecked(int row, bool checked) {
    auto* item = static_cast<ReportRow*>(topLevelItem(row));
    if (!item)
        return;
    item->programmatic = true;
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    item->programmatic = false;
}

void ReportList::setCheckVeto(std::function<bool(int, bool)> veto) {
    veto_ = std::move(veto);
}

bool ReportList::allowsCheck(int row, bool checked) const {
    return !veto_ || veto_(row, checked);
}

void ReportList::setGrey(int row, bool grey) {
    auto* item = topLevelItem(row);
    if (!item)
        return;
    // The flag has its own role, so isGrey does not depend on colours. Ending grey drops the row's
    // text colours, including those given by setColours, so these have to be set again afterwards.
    item->setData(0, greyRole, grey);
    for (int column = 0; column < columnCount(); ++column) {
        if (grey)
            item->setForeground(column, palette().brush(QPalette::Disabled, QPalette::Text));
        else
            item->setData(column, Qt::ForegroundRole, QVariant());
    }
}

bool ReportList::isGrey(int row) const {
    const auto* item = topLevelItem(row);
    return item && item->data(0, greyRole).toBool();
}

void ReportList::setColours(int row, int column, const QColor& text, const QColor& background) {
    if (auto* item = topLevelItem(row)) {
        item->setForeground(column, text);
        item->setBackground(column, background);
    }
}

void ReportList::setLinkColumn(int column) {
    linkColumn_ = column;
    // The column is a member and not item data, so no change signal would cause the repaint.
    viewport()->update();
}

void ReportList::setLink(int row, bool link) {
    if (auto* item = topLevelItem(row))
        item->setData(0, linkRole, link);
}

bool ReportList::isLink(int row) const {
    const auto* item = topLevelItem(row);
    return item && item->data(0, linkRole).toBool();
}

void ReportList::setLinkHandler(std::function<void(int)> onLink) {
    onLink_ = std::move(onLink);
}

QRect ReportList::linkTextRect(int row) const {
    const auto* item = topLevelItem(row);
    if (!item || linkColumn_ < 0 || !isLink(row))
        return {};
    const QRect cell = visualRect(indexFromItem(item, linkColumn_));
    const int width = QFontMetrics(linkFont(font())).horizontalAdvance(item->text(linkColumn_));
    // The text is taken to start 4 pixels into the cell and is cut at its edge: a 50-pixel text in
    // a 40-pixel cell gives a width of 36. The empty rectangle returned above contains no point,
    // so such a row never counts as hit.
    return QRect(cell.left() + textMargin, cell.top(), std::min(width, cell.width() - textMargin),
                 cell.height());
}

void ReportList::setSortMark(int column, std::optional<Qt::SortOrder> order) {
    // Only the arrow in the heading changes; the rows are put in order by sortRows.
    header()->setSortIndicatorShown(order.has_value());
    if (order)
        header()->setSortIndicator(column, *order);
}

// less is given row indices as they were before the sort, so the order is worked out in full while
// the rows are still in place. An order of 2, 0, 1 puts the old row 2 first; rows that compare
// equal keep their order. less has to be a strict ordering, false for equal rows. As the rows are
// taken out and added again, the selection is lost.
void ReportList::sortRows(const std::function<bool(int, int)>& less) {
    std::vector<int> order(static_cast<std::size_t>(rowCount()));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<QTreeWidgetItem*> items;
    for (int row : order)
        items.push_back(topLevelItem(row));
    while (topLevelItemCount() > 0)
        takeTopLevelItem(0);
    for (auto* item : items)
        addTopLevelItem(item);
}

QString ReportList::tooltipText(const QString& cell) {
    // 79 characters are shown whole; from 80 on, the first 75 are kept and three dots added.
    return cell.size() >= tipLimit ? cell.left(tipCut) + QStringLiteral("...") : cell;
}

bool ReportList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString tip = index.isValid() ? tooltipText(index.data().toString()) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

void ReportList::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && onLink_ && linkColumn_ >= 0) {
        const QModelIndex index = indexAt(at);
        // Only the text itself is the link, not the rest of its cell. The handler runs before the
        // base class sees the press, so the selection is still the earlier one at that moment.
        if (index.isValid() && index.column() == linkColumn_ && linkTextRect(index.row()).contains(at))
            onLink_(index.row());
    }
    QTreeWidget::mousePressEvent(event);
}

} // namespace tessaly::ui
