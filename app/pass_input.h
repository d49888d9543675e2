#pragma once
// Password entry: a line edit that hides what is typed, with a flat eye
// button at its right end. While the button is held the password shows in
// clear (open eye); released, it is hidden again (closed eye). Enter in the
// field is passed on as returnPressed(). At most 20 characters.
// GUI thread only.

#include <QFrame>
#include <QIcon>
#include <QString>

class QLineEdit;
class QPushButton;

class PassInput final : public QFrame
{
    Q_OBJECT

  public:
    static constexpr int max_length = 20;

    explicit PassInput(QWidget *parent = nullptr);
    ~PassInput() override;

    QString text() const;
    // Like any text put into the field, cut to its first 20 characters.
    void setText(const QString &text);

  signals:
    void returnPressed();

  public slots:
    void eye_pressed();
    void eye_released();
    void on_enter();

  private:
    QPushButton *eye_ = nullptr;
    QLineEdit *field_ = nullptr;
    QIcon eye_open_;
    QIcon eye_closed_;
};
