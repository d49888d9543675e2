/*
 * Builds the password widget as a margin-free row: a borderless line edit that takes all the spare
 * width, then a flat, borderless icon button at its natural size. The constructor wires the
 * button's press to one slot and its release to another, each of which swaps the echo mode and the
 * icon together. It also wires the field's Enter to on_enter, which re-emits it unchanged.
 */
#include "app/pass_input.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

// The icons live in the application library's resources, which a static
// link drops unless something refers to them. Outside any namespace, as the
// resource's initialiser is declared in the global one.
static void init_resources()
{
    Q_INIT_RESOURCE(pass_input);
}

namespace
{

QIcon icon_from(const QString &path)
{
    QIcon icon;
    // Only the Normal, Off pixmap is set; a path that does not load leaves the icon null.
    icon.addPixmap(QPixmap(path), QIcon::Normal, QIcon::Off);
    return icon;
}

} // namespace

PassInput::PassInput(QWidget *parent) : QFrame(parent)
{
    // Runs before the icons are loaded, so the :/passinput paths resolve.
    init_resources();

    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setStyleSheet(QStringLiteral("background-color:white;"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    field_ = new QLineEdit(this);
    field_->setEchoMode(QLineEdit::Password);
    field_->setMaxLength(max_length);
    // Stretch 1 here, against 0 for the button, gives all extra width to the field.
    layout->addWidget(field_, 1);
    field_->setFrame(false);

    eye_ = new QPushButton(this);
    layout->addWidget(eye_, 0);

    eye_closed_ = icon_from(QStringLiteral(":/passinput/eye1.png"));
    eye_open_ = icon_from(QStringLiteral(":/passinput/eye2.png"));

    // Starts in the hidden state that eye_released restores.
    eye_->setIcon(eye_closed_);
    eye_->setFlat(true);
    eye_->setStyleSheet(QStringLiteral("border: 0px;"));

    connect(eye_, &QPushButton::pressed, this, &PassInput::eye_pressed);
    connect(eye_, &QPushButton::released, this, &PassInput::eye_released);
    connect(field_, &QLineEdit::returnPressed, this, &PassInput::on_enter);
}

PassInput::~PassInput() = default;

QString PassInput::text() const
{
    return field_->text();
}

void PassInput::setText(const QString &text)
{
    field_->setText(text);
}

void PassInput::eye_pressed()
{
    field_->setEchoMode(QLineEdit::Normal);
    eye_->setIcon(eye_open_);
}

void PassInput::eye_released()
{
    field_->setEchoMode(QLineEdit::Password);
    eye_->setIcon(eye_closed_);
}

void PassInput::on_enter()
{
    emit returnPressed();
}
