/*
 * Builds four line edits with dot labels between them and steers the focus between the fields from
 * an event filter installed on each one. The filter sees every key before the field does. Digits
 * are passed through a queued signal to slotTextChanged, so the advance after a complete octet
 * sees the text the key produced. advanced_to_ links an automatic advance to the next key, so a
 * dot typed straight after an advance does not skip a field. text, setText and isEmpty read and
 * write only the field texts.
 */
#include "app/ipv4_input.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegExp>
#include <QRegExpValidator>

namespace
{

// Accepts 0 to 255 with no leading zero: one digit, 10 to 99, 100 to 199, 200 to 249, 250 to 255.
const char *const octet_pattern = "^(0|[1-9]|[1-9][0-9]|1[0-9][0-9]|2([0-4][0-9]|5[0-5]))$";
const char *const dot_enabled_style = "background: white";
const char *const dot_disabled_style = "background: #f0f0f0";

// One part of an address as an octet: blanks around it are allowed, a number
// above 255 gives 255, anything that is not an unsigned number gives 0.
unsigned octet_of(const QString &part)
{
    // For example, " 300 " trims to 300 and gives 255, while "12a" and "-1" give 0.
    const QString digits = part.trimmed();
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 10);
    if (ok)
        return value > 255 ? 255u : static_cast<unsigned>(value);
    // Too large for any integer type, but still a number.
    if (!digits.isEmpty()) {
        bool all_digits = true;
        for (QChar c : digits)
            all_digits = all_digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (all_digits)
            return 255u;
    }
    return 0u;
}

} // namespace

IPv4Input::IPv4Input(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);

    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);

    // One expression serves all four validators, and each validator is owned by its field.
    const QRegExp octet(QString::fromLatin1(octet_pattern), Qt::CaseSensitive, QRegExp::RegExp);
    for (int i = 0; i < field_count; ++i) {
        QLineEdit *field = new QLineEdit(this);
        fields_[i] = field;
        // The frame filters its own fields' events, so eventFilter sees each key before the line
        // edit does.
        field->installEventFilter(this);
        layout->addWidget(field);
        field->setFrame(false);
        field->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        field->setValidator(new QRegExpValidator(octet, field));
        if (i < field_count - 1) {
            QLabel *dot = new QLabel(QStringLiteral("."), this);
            dots_[i] = dot;
            dot->setStyleSheet(QLatin1String(dot_enabled_style));
            layout->addWidget(dot);
        }
    }

    setMaximumWidth(240);

    // Queued, so that the advance sees the field after the key was applied.
    connect(this, &IPv4Input::signalTextChanged, this, &IPv4Input::slotTextChanged,
            Qt::QueuedConnection);
}

IPv4Input::~IPv4Input() = default;

QString IPv4Input::text() const
{
    QStringList parts;
    for (const QLineEdit *field : fields_)
        parts << field->text();
    return parts.join(QLatin1Char('.'));
}

void IPv4Input::setText(const QString &address)
{
    // For example, "10.0..5.7" gives 10, 0, an empty field and 5, while "1.2" fills two fields and
    // empties the other two.
    const QStringList parts = address.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (int i = 0; i < field_count; ++i) {
        if (i >= parts.size() || parts[i].isEmpty())
            fields_[i]->clear();
        else
            fields_[i]->setText(QString::number(octet_of(parts[i])));
    }
}

bool IPv4Input::isEmpty() const
{
    for (const QLineEdit *field : fields_)
        if (!field->text().isEmpty())
            return false;
    return true;
}

void IPv4Input::setEnabled(bool e)
{
    for (QLineEdit *field : fields_)
        field->setEnabled(e);
    for (QLabel *dot : dots_) {
        dot->setEnabled(e);
        dot->setStyleSheet(QLatin1String(e ? dot_enabled_style : dot_disabled_style));
    }
}

// Maps a watched object back to its field; anything else gives -1, which the callers ignore.
int IPv4Input::index_of(const QObject *field) const
{
    for (int i = 0; i < field_count; ++i)
        if (fields_[i] == field)
            return i;
    return -1;
}

void IPv4Input::move_next(int i)
{
    if (i >= field_count - 1)
        return;
    QLineEdit *next = fields_[i + 1];
    next->setFocus(Qt::OtherFocusReason);
    next->setCursorPosition(0);
    // Selected, so that the next digit typed replaces the old octet.
    next->selectAll();
}

void IPv4Input::move_previous(int i)
{
    if (i <= 0)
        return;
    QLineEdit *previous = fields_[i - 1];
    previous->setFocus(Qt::OtherFocusReason);
    previous->deselect();
    // The cursor goes to the end so that further Backspaces delete the previous octet's digits.
    previous->setCursorPosition(previous->text().size());
}

bool IPv4Input::eventFilter(QObject *watched, QEvent *event)
{
    // A click breaks the link between an advance and the next key.
    if (event->type() == QEvent::MouseButtonPress) {
        advanced_to_ = -1;
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const int i = index_of(watched);
    if (i < 0)
        return false;

    QLineEdit *field = fields_[i];
    const auto *key = static_cast<QKeyEvent *>(event);
    // Read and reset before the switch, so the link holds only for the first key after an advance.
    const bool just_advanced = advanced_to_ == i;
    advanced_to_ = -1;
    switch (key->key()) {
    // Only an empty field or a lone "0" is completed here. Otherwise, for example, "1" followed by
    // 0 becomes "10" through the validator.
    case Qt::Key_0:
        // A zero is a whole octet: no other digit may follow it.
        if (field->text().isEmpty() || field->text() == QLatin1String("0")) {
            field->setText(QStringLiteral("0"));
            move_next(i);
            if (i < field_count - 1)
                advanced_to_ = i + 1;
        }
        emit signalTextChanged(field);
        break;
    case Qt::Key_Backspace:
        // The key still reaches this field, where at the start or when empty it deletes nothing.
        if (field->text().isEmpty() || field->cursorPosition() == 0)
            move_previous(i);
        break;
    case Qt::Key_Left:
        if (field->cursorPosition() == 0)
            move_previous(i);
        break;
    case Qt::Key_Right:
        if (field->text().isEmpty() || field->cursorPosition() == field->text().size())
            move_next(i);
        break;
    case Qt::Key_Comma:
    case Qt::Key_Period:
        // For example, in "192.", the third digit advances to field 1 and marks it, so the dot
        // typed there causes no second move; the validator refuses the dot itself.
        if (!just_advanced)
            move_next(i);
        break;
    default:
        // Digits come here too; the queued check runs after the field has applied the key.
        emit signalTextChanged(field);
        break;
    }
    // The field still gets every key; its validator refuses what does not fit.
    return false;
}

void IPv4Input::slotTextChanged(QLineEdit *pEdit)
{
    const int i = index_of(pEdit);
    // There is no advance from the last field, nor for a field this widget does not own.
    if (i < 0 || i >= field_count - 1)
        return;
    const QString text = pEdit->text();
    // For example, "255" with the cursor at the end is complete; an edit inside an octet leaves
    // the cursor earlier and does not advance.
    const bool complete = text.size() == 3 && pEdit->cursorPosition() == text.size();
    if (complete || text == QLatin1String("0")) {
        QLineEdit *next = fields_[i + 1];
        next->setFocus(Qt::OtherFocusReason);
        next->selectAll();
        advanced_to_ = i + 1;
    }
}
