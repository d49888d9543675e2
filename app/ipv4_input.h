#pragma once
// Entry of one IPv4 address in dotted-decimal form: four octet fields with
// dots between them. Each field takes only a valid octet (0 to 255, no
// leading zero) while the user types or pastes; the widget moves the focus
// between the fields by itself (after a complete octet, on a dot, on the
// cursor keys at a field's edge, on Backspace in an empty field). The address
// lives only in the field texts.
// GUI thread only.

#include <QFrame>
#include <QString>

class QEvent;
class QLabel;
class QLineEdit;

class IPv4Input final : public QFrame
{
    Q_OBJECT

  public:
    explicit IPv4Input(QWidget *parent = nullptr);
    ~IPv4Input() override;

    // The four field texts joined by "."; always three dots, so an empty
    // widget gives "...". Use isEmpty to learn whether anything was entered.
    QString text() const;

    // Fills the fields from the parts of an address split at ".": a missing
    // or empty part empties its field, a number above 255 shows 255, a part
    // that is not a number shows 0; parts after the fourth are ignored.
    // Emits nothing; the octet rule applies to typing only.
    void setText(const QString &address);

    // True only when all four fields are empty.
    bool isEmpty() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

  signals:
    void signalTextChanged(QLineEdit *pEdit);

  public slots:
    void slotTextChanged(QLineEdit *pEdit);
    // Enables or disables the fields and the dots; the frame itself keeps
    // its own state. The dots take the background of the fields' state.
    void setEnabled(bool e);

  private:
    static constexpr int field_count = 4;

    int index_of(const QObject *field) const;
    void move_next(int i);
    void move_previous(int i);

    QLineEdit *fields_[field_count] = {};
    QLabel *dots_[field_count - 1] = {};
    // The field an automatic advance (a complete octet, a zero) has just
    // moved to, until the next key or click: a dot typed there ends the octet
    // the advance already ended, so "192.168.1.10" fills the four fields.
    int advanced_to_ = -1;
};
