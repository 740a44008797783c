#include "windows/modChartCalls.h"

#include "windows/frmHelpChartA.h"
#include "windows/frmHelpChartB.h"
#include "windows/toolkit/Forms.h"

namespace modChartCalls {

ChartPlaces PlaceCharts(float mainTop, float mainWidth, float aWidth, float bWidth) {
    ChartPlaces places{};
    places.aLeft = (bWidth + aWidth - mainWidth) / 2;
    places.aTop = mainTop + 600;
    places.bLeft = places.aLeft + aWidth;
    places.bTop = places.aTop;
    return places;
}

void ShowCharts(const QWidget& main) {
    frmHelpChartA& a = Forms::instance<frmHelpChartA>();
    frmHelpChartB& b = Forms::instance<frmHelpChartB>();
    const ChartPlaces places =
        PlaceCharts(Forms::Top(main), Forms::Width(main), Forms::Width(a), Forms::Width(b));
    Forms::Move(a, places.aLeft, places.aTop);
    Forms::Move(b, places.bLeft, places.bTop);
    a.show();
    a.raise();
    b.show();
    b.raise();
}

} // namespace modChartCalls
