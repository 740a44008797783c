/*
 * Places two chart windows edge to edge and shows them. ShowCharts() moves them first, then has
 * MoveCharts() run again when a frame becomes known, because PlaceCharts() works from outer widths
 * that grow with the frame.
 */
#include "windows/modChartCalls.h"

#include "windows/frmHelpChartA.h"
#include "windows/frmHelpChartB.h"
#include "windows/toolkit/Forms.h"

#include <QPointer>

namespace modChartCalls {

ChartPlaces PlaceCharts(float mainTop, float mainWidth, float aWidth, float bWidth) {
    ChartPlaces places{};
    places.aLeft = (bWidth + aWidth - mainWidth) / 2;
    places.aTop = mainTop + 600;
    // B starts where A's outer width ends, and both share one top: a main window at 1000 puts them
    // at 1600.
    places.bLeft = places.aLeft + aWidth;
    places.bTop = places.aTop;
    return places;
}

void MoveCharts(const QWidget& main) {
    frmHelpChartA& a = Forms::instance<frmHelpChartA>();
    frmHelpChartB& b = Forms::instance<frmHelpChartB>();
    const ChartPlaces places =
        PlaceCharts(Forms::Top(main), Forms::Width(main), Forms::Width(a), Forms::Width(b));
    Forms::Move(a, places.aLeft, places.aTop);
    Forms::Move(b, places.bLeft, places.bTop);
}

void ShowCharts(const QWidget& main) {
    MoveCharts(main);
    frmHelpChartA& a = Forms::instance<frmHelpChartA>();
    frmHelpChartB& b = Forms::instance<frmHelpChartB>();
    // Each chart's outer width counts in both places, so either frame arriving moves both.
    const auto again = [main = QPointer<const QWidget>(&main)] {
        if (main)
            MoveCharts(*main);
    };
    Forms::whenFramed(a, again);
    Forms::whenFramed(b, again);
    a.show();
    a.raise();
    b.show();
    b.raise();
}

} // namespace modChartCalls
