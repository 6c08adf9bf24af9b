#pragma once

#include "modules/gaming/SettingsInfoOSD.h"
#include "platform/MonitorRecord.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <sys/types.h>

// The game overlay: a small click-through window in a corner of the screen
// with the figures of the shared monitoring record, refreshed every second:
// frame rate, CPU load, GPU load, temperature and clock, memory in use, fans.
// A figure of -1 (not known) shows as "-". What it shows and how come from
// the overlay settings ("OSD"/"Current"): corner (0 top left, 1 top right,
// 2 bottom left, 3 bottom right), the five lines on or off, background
// opacity in percent, size 1 to 3, colour 0 green, 1 white, 2 yellow, 3 cyan.
class GameOsdWindow : public QWidget {
    Q_OBJECT
public:
    GameOsdWindow();

    // Reads the settings again, places the window and shows it (message 0x9DE).
    void ShowOverlay();
    // Shows it for a few seconds, then ends unless shown for real meanwhile (0x9DD, "Preview").
    void Preview();
    // The lines as they are drawn now.
    QStringList Lines() const;
    // Draws the window into an image file (for the documentation).
    bool SaveShot(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Refresh();
    void Place();
    QString Figure(platform::MonitorRecord::Field field) const;

    SettingsInfoOSD settings_;
    platform::MonitorRecord record_;
    ino_t recordInode_ = 0;
    QTimer refresh_;
    QTimer previewEnd_;
    bool shown_ = false;
    QStringList lines_;
};
