// The IP address control: four fields of 0 to 255 between dots. "." or a third digit moves to the next field,
// Backspace in an empty field back to the previous one.
#pragma once

#include <array>
#include <functional>

#include <QWidget>

namespace tessaly::ui {

class FilteredEdit;

class IpAddressEdit : public QWidget {
public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // The dotted address; a blank field reads as 0 ("192.168.0.0"), a blank control as "0.0.0.0".
    QString text() const;
    // A dotted address of four numbers from 0 to 255 fills the fields; any other text blanks them all.
    void setText(const QString& text);
    // No field holds a digit.
    bool isBlank() const;
    void clear();
    FilteredEdit* field(int index) const { return fields_[static_cast<std::size_t>(index)]; }

    // Called whenever a field's text changed.
    void setChangeHandler(std::function<void()> onChange);

private:
    std::array<FilteredEdit*, 4> fields_{};
    std::function<void()> onChange_;
};

} // namespace tessaly::ui
