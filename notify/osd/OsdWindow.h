#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

// The on-screen display: a small frameless, rounded window near the bottom
// centre of the screen that never takes the focus, showing one localized text
// (and its picture) for about two seconds. A new text restarts the time.
class OsdWindow : public QWidget {
public:
    static constexpr int kShowMs = 2000;

    OsdWindow();

    // Called once the display has hidden itself after its time.
    void SetOnFinished(std::function<void()> onFinished) { onFinished_ = std::move(onFinished); }

    // Shows the text of key (the key itself when no string file has it).
    void ShowKey(const QString& key);

    const QString& Key() const { return key_; }
    const QString& Text() const { return text_; }

    // The text shown for a key.
    static QString TextOf(const QString& key);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Layout();

    QString key_;
    QString text_;
    QTimer hideTimer_;
    std::function<void()> onFinished_;
};
