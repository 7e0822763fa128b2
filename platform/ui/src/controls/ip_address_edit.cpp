/*
 * An IPv4 address entry made of digit-only fields with dots between them. Key hooks and the
 * textEdited handler move the focus between neighbouring fields and hold each number to 255, while
 * textChanged reports user and program changes alike to the one change handler. The text goes in
 * and out as a dotted string, in which a blank field reads as 0.
 */
#include "ui/controls/ip_address_edit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

#include "ui/controls/filtered_edit.h"

namespace tessaly::ui {
namespace {

constexpr int maxField = 255;

} // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        auto* field = new FilteredEdit(this);
        field->setDigitsOnly(true);
        field->setMaxLength(3);
        field->setAlignment(Qt::AlignCenter);
        field->setFrame(false);
        field->setObjectName(QStringLiteral("field%1").arg(i));
        fields_[i] = field;
        if (i > 0)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        layout->addWidget(field, 1);
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        FilteredEdit* field = fields_[i];
        FilteredEdit* next = i + 1 < fields_.size() ? fields_[i + 1] : nullptr;
        FilteredEdit* previous = i > 0 ? fields_[i - 1] : nullptr;
        field->setKeyHook([field, next, previous](QKeyEvent& key) {
            // The dot is swallowed in every case but moves on only from a filled field. After
            // "192" the focus has already moved to the next field, so a dot typed out of habit
            // finds it empty and does not skip it.
            if (key.text() == QLatin1String(".")) {
                if (next && !field->text().isEmpty()) {
                    next->setFocus();
                    next->selectAll();
                }
                return true;
            }
            // Backspace in an empty field only steps back to the end of the previous one; the next
            // press deletes there.
            if (key.key() == Qt::Key_Backspace && field->text().isEmpty() && previous) {
                previous->setFocus();
                previous->end(false);
                return true;
            }
            return false;
        });
        // textEdited comes from the user's edits only, so setText neither moves the focus nor
        // calls this again when it corrects a number. Typing 300 leaves 255 and, having three
        // digits, still moves on.
        connect(field, &QLineEdit::textEdited, this, [field, next](const QString& text) {
            if (text.toInt() > maxField)
                field->setText(QString::number(maxField));
            if (text.size() == 3 && next) {
                next->setFocus();
                next->selectAll();
            }
        });
        connect(field, &QLineEdit::textChanged, this, [this] {
            if (onChange_)
                onChange_();
        });
    }
    setFocusProxy(fields_[0]);
}

QString IpAddressEdit::text() const {
    QStringList parts;
    for (const FilteredEdit* field : fields_)
        parts << QString::number(field->text().toInt());
    return parts.join(QLatin1Char('.'));
}

void IpAddressEdit::setText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    bool valid = parts.size() == 4;
    for (const QString& part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        valid = valid && number && part.size() <= 3 && value >= 0 && value <= maxField;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i)
        fields_[i]->setText(valid ? QString::number(parts[static_cast<int>(i)].toInt()) : QString());
}

bool IpAddressEdit::isBlank() const {
    for (const FilteredEdit* field : fields_)
        if (!field->text().isEmpty())
            return false;
    return true;
}

void IpAddressEdit::clear() {
    for (FilteredEdit* field : fields_)
        field->clear();
}

void IpAddressEdit::setChangeHandler(std::function<void()> onChange) {
    onChange_ = std::move(onChange);
}

} // namespace tessaly::ui
