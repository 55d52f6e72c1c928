#include "programs/stackconsole/toolkit/notice.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>

#include "programs/stackconsole/toolkit/native.h"
#include "programs/stackconsole/toolkit/window.h"

namespace kesta::console::toolkit {
namespace {

/// How surely a button withdraws the question, which Escape and closing the notice then press: 2 for "Cancel", also
/// spelt out ("Cancel, do NOT Quit"), 1 for the "No" of a yes-or-no question, 0 for any other.
int withdrawal(std::string_view label) {
    if (label == "Cancel" || label.starts_with("Cancel,")) return 2;
    return label == "No" ? 1 : 0;
}

std::function<void(ShownNotice&)>& observer() {
    static std::function<void(ShownNotice&)> observer;
    return observer;
}

/// The notice's dialog: Escape presses the Cancel button wherever it stands, and a close without a button is one.
class NoticeDialog : public QDialog, public ShownNotice {
public:
    explicit NoticeDialog(const NoticeRequest& request)
        : QDialog{request.over ? request.over->native() : nullptr}, request_{request} {
        setWindowTitle(request.over ? request.over->native()->windowTitle() : QString{});
        setModal(true);
        auto* column = new QVBoxLayout{this};
        auto* text = new QLabel;
        text->setTextFormat(Qt::PlainText);
        // Several of the console's messages end in a newline, which would stand as an empty line under the
        // text; the request keeps it.
        std::string_view shown = request.text;
        while (shown.ends_with('\n')) shown.remove_suffix(1);
        text->setText(native::text(shown));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        auto* row = new QHBoxLayout;
        row->addStretch();
        int cancel_surety = 0;
        for (std::size_t i = 0; i < request.buttons.size(); ++i) {
            auto* button = new QPushButton{native::plain_label(request.buttons[i])};
            button->setAutoDefault(i == 0);
            button->setDefault(i == 0);
            const int answer = notice_answer(static_cast<int>(i));
            connect(button, &QPushButton::clicked, [this, answer] { done(answer + answer_bias); });
            if (const int surety = withdrawal(request.buttons[i]); surety > cancel_surety) {
                cancel_ = answer;
                cancel_surety = surety;
            }
            buttons_.push_back(button);
            row->addWidget(button);
        }
        if (!cancel_ && request.buttons.size() == 1) cancel_ = notice_answer(0);
        row->addStretch();
        column->addLayout(row);
        adjustSize();
        place();
    }

    const NoticeRequest& request() const override { return request_; }
    void press(int position) override {
        if (position >= 0 && position < static_cast<int>(buttons_.size())) buttons_[position]->click();
    }
    void press_escape() override {
        QKeyEvent escape{QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier};
        QApplication::sendEvent(this, &escape);
    }

    /// The answer: QDialog's own results (0 for a rejection) are kept apart from the buttons' by a bias.
    int answer(int result) const { return result >= answer_bias ? result - answer_bias : cancel_.value_or(0); }

protected:
    /// Placed again once shown: the style may give the dialog its final size only then.
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        place();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            if (cancel_) done(*cancel_ + answer_bias);
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void reject() override {
        if (cancel_) done(*cancel_ + answer_bias);
    }

private:
    static constexpr int answer_bias = 16;

    void place() {
        QPoint at;
        if (request_.at) {
            at = QPoint{request_.at->x, request_.at->y} - QPoint{width() / 2, height() / 2};
        } else if (request_.over) {
            const QRect over = request_.over->native()->frameGeometry();
            at = over.center() - QPoint{width() / 2, height() / 2};
        } else if (const QScreen* screen = QApplication::primaryScreen()) {
            at = screen->availableGeometry().center() - QPoint{width() / 2, height() / 2};
        }
        move(on_screen(at));
    }

    /// Where the notice stands wholly on the screen that holds its centre: centred on a click near the edge, its
    /// text would run off the screen.
    QPoint on_screen(QPoint at) const {
        // move() places the window's frame, which the frame's margins make larger than the dialog.
        const QSize outer = frameGeometry().size();
        const QScreen* screen = QApplication::screenAt(at + QPoint{outer.width() / 2, outer.height() / 2});
        if (!screen) screen = QApplication::primaryScreen();
        if (!screen) return at;
        const QRect room = screen->availableGeometry();
        return {std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())),
                std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height()))};
    }

    NoticeRequest request_;
    std::vector<QPushButton*> buttons_;
    std::optional<int> cancel_;
};

}  // namespace

int notice(const NoticeRequest& request) {
    NoticeDialog dialog{request};
    if (observer()) QTimer::singleShot(0, &dialog, [&dialog] { observer()(dialog); });
    return dialog.answer(dialog.exec());
}

void set_notice_observer(std::function<void(ShownNotice&)> observer_) {
    observer() = std::move(observer_);
}

}  // namespace kesta::console::toolkit
