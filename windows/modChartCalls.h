#pragma once

class QWidget;

// The Help menu's chart command: the two chart windows side by side below the main window's top.
namespace modChartCalls {

// Outer places in twips, single precision.
struct ChartPlaces {
    float aLeft;
    float aTop;
    float bLeft;
    float bTop;
};

// Where the charts go, from the main window's outer Top and Width and the charts' outer Widths.
[[nodiscard]] ChartPlaces PlaceCharts(float mainTop, float mainWidth, float aWidth, float bWidth);

// Creates the charts as needed and moves both to their places.
void MoveCharts(const QWidget& main);
// Creates the charts as needed, moves both to their places and shows them.
void ShowCharts(const QWidget& main);

} // namespace modChartCalls
