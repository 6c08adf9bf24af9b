#pragma once

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsDropDown.h"
#include "ui/toolkit/WtsRenderHost.h"
#include "ui/toolkit/WtsToolTip.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

// The gallery's host window: a table of every control in its states (normal,
// hover, pressed, disabled, focused), a live row to try them, the open
// drop-down list, the slider's bubble and the tile grid, all composed into one
// frame by the toolkit's render host.
class GalleryWindow : public Wts::WtsRenderHost {
public:
    GalleryWindow();
    ~GalleryWindow() override;

    // Builds the controls for the current scale and high-contrast setting.
    void Build();

protected:
    void OnRender(QPainter& frame) override;
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;

private:
    struct Cell {
        Wts::WtsBase* control;
        QRect rect;
        int column;  // table column, -1 outside the table
    };
    struct Row {
        std::wstring label;
        int top;
        int height;
    };

    template <typename T>
    T& Make(int column, int row, int width, int height);
    int Px(float base) const;
    void AddRow(const std::wstring& label, int height);
    void Force(Wts::WtsBase& control, int column);

    float s_ = 1.0f;
    std::vector<std::unique_ptr<Wts::WtsBase>> controls_;
    std::vector<Cell> cells_;
    std::vector<Row> rows_;
    Wts::WtsDropDown listOwner_;
    Wts::WtsToolTip bubble_;
    QRect listRect_;
    QRect bubbleRect_;
    QRect tilesRect_;
    QRect dragTilesRect_;
    QImage imageNormal_;
    QImage imageHover_;
    QImage imagePressed_;
    std::wstring lastEvent_;
    int nextId_ = 1000;
};
