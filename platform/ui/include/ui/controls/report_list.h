// The report lists of the dialogs and wizard pages: columns, rows with data of the owner's, check boxes whose
// changes a veto may refuse, grey rows, text and background colours per cell, a column drawn as a link
// (underlined, RGB 0,0,205, 12 pixels) for the rows that have one, tooltips with the cell's text (80
// characters or more cut to 75 and "..."), no column narrower than 50 pixels, and sort marks in the heading.
#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QTreeWidget>
#include <QVariant>

namespace tessaly::ui {

class ReportList : public QTreeWidget {
public:
    static constexpr int minimumColumnWidth = 50;
    static const QColor linkColour;
    static constexpr int linkPixelSize = 12;

    explicit ReportList(QWidget* parent = nullptr);

    struct Column {
        QString heading;
        int width = 100;
    };
    void setColumns(const std::vector<Column>& columns);

    // A row at the end; answers its index.
    int addRow(const QStringList& texts);
    int rowCount() const { return topLevelItemCount(); }
    void removeRow(int row);
    void clearRows();
    QString text(int row, int column) const;
    void setText(int row, int column, const QString& text);
    void setRowData(int row, const QVariant& value);
    QVariant rowData(int row) const;

    // Check boxes in the first column.
    void setCheckBoxes(bool on);
    bool isChecked(int row) const;
    // Sets the check without asking the veto.
    void setChecked(int row, bool checked);
    // Asked before the user's click or key changes a row's check; false refuses the change.
    void setCheckVeto(std::function<bool(int row, bool checked)> veto);
    // Whether the veto lets the user change the row's check to `checked`.
    bool allowsCheck(int row, bool checked) const;

    void setGrey(int row, bool grey);
    bool isGrey(int row) const;
    void setColours(int row, int column, const QColor& text, const QColor& background);

    // The column whose cells are links in the rows marked with setLink; a click on a link's text calls the
    // handler (the click is then handled as any other).
    void setLinkColumn(int column);
    int linkColumn() const { return linkColumn_; }
    void setLink(int row, bool link);
    bool isLink(int row) const;
    void setLinkHandler(std::function<void(int row)> onLink);
    // Where the link text of the row is drawn, in viewport coordinates.
    QRect linkTextRect(int row) const;

    // The sort mark of a heading: ascending, descending, or none for every heading.
    void setSortMark(int column, std::optional<Qt::SortOrder> order);
    // Orders the rows by the owner's comparison of two row indexes.
    void sortRows(const std::function<bool(int left, int right)>& less);

    // The tooltip of a cell: its text, cut to 75 characters and "..." from 80 characters on.
    static QString tooltipText(const QString& cell);

protected:
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    friend class ReportRow;
    std::function<bool(int, bool)> veto_;
    std::function<void(int)> onLink_;
    int linkColumn_ = -1;
    bool checkBoxes_ = false;
};

} // namespace tessaly::ui
