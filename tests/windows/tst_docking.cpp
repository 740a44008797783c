/*
 * Checks that the three receive windows keep their places around the main window, from the bare
 * docking arithmetic up to the running timer. modDockingCalls and modTimerCalls move the real
 * windows, while placeOf, besideMain, underMain and underPass work out the expected spots in twips
 * from the layout sizes. Where a plain widget takes the main window's place, a timer tick is a
 * direct call of TrackFormPositions, which reads positions and asks for docking through
 * modGlobalVars::Ui; two tests use frmMain itself and let its event loop do the work. The windows
 * and the tracking state are global, so init has to reset them before a test relies on them.
 */
#include "support/FakeFrontend.h"

#include "serial/modGlobalVars.h"
#include "serial/modTimerCalls.h"
#include "windows/frmHexRx.h"
#include "windows/frmMain.h"
#include "windows/frmPassHexRx.h"
#include "windows/frmPassThruRx.h"
#include "windows/modDockingCalls.h"
#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/LogView.h"
#include "windows/toolkit/Twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include <map>

using modDockingCalls::FrameOf;

namespace {

// Counts the moves and paints a window receives.
class EventCounter : public QObject {
public:
    // Counting starts at construction, so a test first lets the window settle and then creates its
    // counter.
    explicit EventCounter(QWidget& watched) { watched.installEventFilter(this); }
    int moves = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move)
            ++moves;
        else if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on to the window, so counting does not change how it moves or
        // paints.
        return false;
    }
};

// The tracking sees a stand-in main window and the real receive windows, as the main window's
// front end shows them; docking runs the real procedures.
class DockingFrontend : public FakeFrontend {
public:
    // Keeps a reference to the main widget, which must outlive this object; cleanup destroys them
    // in that order.
    explicit DockingFrontend(QWidget& main) : m_main(main) {}

    // Answers the tracking with the corner of the outer frame, not of the client area. The count
    // lets a test see how often a tick asks, and a form that is none of the three named ones is
    // taken to be frmPassHexRx.
    [[nodiscard]] QPointF formPosition(Form form) override {
        ++positionReads;
        // The casts give the branches of the conditional one common type, since the three form
        // classes differ.
        const QRectF frame = FrameOf(
            form == Form::Main         ? m_main
            : form == Form::PassThruRx ? static_cast<QWidget&>(Forms::instance<frmPassThruRx>())
            : form == Form::HexRx      ? static_cast<QWidget&>(Forms::instance<frmHexRx>())
                                       : static_cast<QWidget&>(Forms::instance<frmPassHexRx>()));
        return frame.topLeft();
    }
    // Records the request before carrying it out, so a test can tell a window that was docked onto
    // its present place from one that was left alone. Form::Main is recorded too but moves
    // nothing. DockPassHexRx takes no main window because its anchor is the pass-through window.
    void dockForm(Form form) override {
        dockedForms.push_back(form);
        if (form == Form::PassThruRx)
            modDockingCalls::DockPassThruRx(m_main);
        else if (form == Form::HexRx)
            modDockingCalls::DockHexRx(m_main);
        else if (form == Form::PassHexRx)
            modDockingCalls::DockPassHexRx();
    }

private:
    QWidget& m_main;
};

// The offscreen platform frames every window with 2 pixels a side, 30 twips: outer sizes are
// the layout tables' client sizes and 60 twips more.
constexpr double Border = 30;
// Comes to 10590 by 5295 twips.
constexpr QSizeF MainFrame(10530 + 2 * Border, 5235 + 2 * Border);
// Comes to 3720 by 5625 twips, so the pass-through window is 330 taller than the main one and
// docks 165 above its top.
constexpr QSizeF PassFrame(3660 + 2 * Border, 5565 + 2 * Border);

// Where the window's frame stands, read from its client area and the platform's border.
[[nodiscard]] QPointF placeOf(const QWidget& form) {
    // Works from the client area instead of calling FrameOf, so that the expected places do not
    // lean on the helper the front end uses. A client area at pixel 202 is at 3030 twips, which
    // puts the frame at 3000.
    return QPointF(Twips::fromPixels(form.geometry().x()) - Border,
                   Twips::fromPixels(form.geometry().y()) - Border);
}

// The docked places, from the tables' sizes and the docking arithmetic.
[[nodiscard]] QPointF besideMain(const QWidget& main, QSizeF mainFrame = MainFrame) {
    // The window touches the main frame's right edge and is centred on its height. With the main
    // frame at (3000, 2400) the place is 3000 + 10590 = 13590 across and 2400 + (5295 - 5625) / 2
    // = 2235 down.
    const QPointF m = placeOf(main);
    return {m.x() + mainFrame.width(), m.y() + (mainFrame.height() - PassFrame.height()) / 2};
}
// Left edges line up and the top touches the main frame's bottom: (3000, 2400) gives (3000, 7695).
[[nodiscard]] QPointF underMain(const QWidget& main, QSizeF mainFrame = MainFrame) {
    return placeOf(main) + QPointF(0, mainFrame.height());
}
// The real main window's client area holds its menu bar above the table's 5235 twips.
[[nodiscard]] QSizeF frameOfMain(const frmMain& main) {
    // The height is asked of the live menu bar because it depends on style and font. Without it
    // the expected places would be too high by the bar, and by half of it for the centred window.
    return MainFrame + QSizeF(0, Twips::fromPixels(main.menuBar()->height()));
}
// Depends on where the pass-through window stands now, so it has to be called after that window
// has been docked or dragged.
[[nodiscard]] QPointF underPass(const QWidget& pass) {
    return placeOf(pass) + QPointF(0, PassFrame.height());
}

// The letters are H for frmHexRx, P for frmPassThruRx and X for frmPassHexRx; "HPX" means that the
// three are shown, and an empty string that none is.
[[nodiscard]] bool visibleIn(const QString& windows, QChar letter) {
    return windows.contains(letter);
}

} // namespace

// Qt Test calls init and cleanup around each test function, and once more for each further data
// row, so no row inherits windows moved by the row before it.
class tst_docking : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dockedPlaces_data();
    void dockedPlaces();
    void passHexUnderPass_data();
    void passHexUnderPass();
    void windowsAsDesigned_data();
    void windowsAsDesigned();
    void hexWindowHasTheMenuBackground();
    void dockProceduresMoveTheWindows();
    void movingTheMainWindowCarriesAllThree_data();
    void movingTheMainWindowCarriesAllThree();
    void firstTickAtOrigin();
    void draggedWindowsStayUntilTheirAnchorMoves();
    void quietTickMovesNothing();
    void checkBoxSequences_data();
    void checkBoxSequences();
    void theMainWindowsTimerKeepsThemDocked();
    void aWindowFramedLateIsDockedAgain();
    void closeRequestsAreRefused_data();
    void closeRequestsAreRefused();

private:
    std::unique_ptr<QWidget> m_main;
    // Declared after m_main because it refers to that widget: members are destroyed in reverse
    // order, so the front end goes first.
    std::unique_ptr<DockingFrontend> m_ui;
};

void tst_docking::init() {
    // A fixed window of the main window's client size stands in for frmMain.
    m_main = std::make_unique<QWidget>();
    // These numbers have to agree with MainFrame, or the expected places no longer fit the widget.
    Forms::setFixedClientSize(*m_main, 10530, 5235);
    Forms::Move(*m_main, 2000, 1500);
    m_main->show();
    m_ui = std::make_unique<DockingFrontend>(*m_main);
    // The tracking reaches the windows through this pointer, so it must be set before the first
    // tick.
    modGlobalVars::Ui = m_ui.get();
    // Forgets the positions remembered from an earlier test. Otherwise the first tick would
    // compare this test's windows with places from the last one.
    modTimerCalls::Tracking = {};
    // The load sequence creates them shown and hidden at once.
    for (QWidget* form : std::initializer_list<QWidget*>{&Forms::instance<frmHexRx>(),
                                                         &Forms::instance<frmPassHexRx>(),
                                                         &Forms::instance<frmPassThruRx>()}) {
        // Leaves the windows hidden but already framed, so tests can dock them without showing
        // them first and outer sizes already include the border.
        form->show();
        form->hide();
    }
    // The windows were framed on that show; their placement again follows at once.
    QCoreApplication::sendPostedEvents();
}

void tst_docking::cleanup() {
    Forms::unload<frmMain>();
    Forms::unload<frmHexRx>();
    Forms::unload<frmPassHexRx>();
    Forms::unload<frmPassThruRx>();
    // Delivers pending deferred deletes now instead of leaving them to an event loop, so the next
    // init gets newly built windows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Cleared before the front end is destroyed, so the global does not point at a dead object in
    // between.
    modGlobalVars::Ui = nullptr;
    m_ui.reset();
    m_main.reset();
}

void tst_docking::dockedPlaces_data() {
    QTest::addColumn<QRectF>("main");
    QTest::addColumn<QRectF>("pass");
    QTest::addColumn<QPointF>("passThruRx");
    QTest::addColumn<QPointF>("hexRx");

    // Across, 1785 + 10530 = 12315. Down, 1590 + (5235 - 5565) / 2 = 1425. The hex window goes to
    // 1590 + 5235 = 6825. The pass-through window's own position plays no part; its height is what
    // counts.
    QTest::newRow("centred on a 1024x768 screen")
        << QRectF(1785, 1590, 10530, 5235) << QRectF(1710, 900, 3660, 5565) << QPointF(12315, 1425)
        << QPointF(1785, 6825);
    QTest::newRow("at the origin") << QRectF(0, 0, 10530, 5235) << QRectF(0, 0, 3660, 5565)
                                   << QPointF(10530, -165) << QPointF(0, 5235);
    // An odd height difference keeps its half: 500 + (6180 - 5895) / 2 = 642.5. Rounding to whole
    // twips would fail here.
    QTest::newRow("half-twip centre") << QRectF(1000, 500, 10650, 6180) << QRectF(0, 0, 3690, 5895)
                                      << QPointF(11650, 642.5) << QPointF(1000, 6680);
    // Places are not held to the screen: negative corners go into the sums as they are, and -1500
    // + (5235 - 1235) / 2 gives 500.
    QTest::newRow("left of and above the screen")
        << QRectF(-3000, -1500, 10530, 5235) << QRectF(9999, 9999, 3660, 1235) << QPointF(7530, 500)
        << QPointF(-3000, 3735);
    // The difference may be negative and then lifts the window above the main one: 30 + (1000 -
    // 5000) / 2 = -1970.
    QTest::newRow("pass window taller than main")
        << QRectF(15, 30, 4500, 1000) << QRectF(0, 0, 3660, 5000) << QPointF(4515, -1970)
        << QPointF(15, 1030);
    // 2^24 + 1 has no single-precision form, so the sum rounds as the original's did.
    QTest::newRow("single precision") << QRectF(16777216, 16777216, 1, 1) << QRectF(0, 0, 1, 0)
                                      << QPointF(16777216, 16777216) << QPointF(16777216, 16777216);
}

void tst_docking::dockedPlaces() {
    QFETCH(QRectF, main);
    QFETCH(QRectF, pass);
    QFETCH(QPointF, passThruRx);
    QFETCH(QPointF, hexRx);

    // Tests the two functions on plain rectangles, without windows or pixel rounding, so fractions
    // of a twip survive.
    QCOMPARE(modDockingCalls::DockedPassThruRx(main, pass), passThruRx);
    QCOMPARE(modDockingCalls::DockedHexRx(main), hexRx);
}

void tst_docking::passHexUnderPass_data() {
    QTest::addColumn<QRectF>("pass");
    QTest::addColumn<QPointF>("passHexRx");

    // Left edge kept, top at the anchor's bottom edge: 1425 + 5565 = 6990.
    QTest::newRow("docked pass window") << QRectF(12315, 1425, 3660, 5565) << QPointF(12315, 6990);
    QTest::newRow("at its design place") << QRectF(1710, 900, 3660, 5565) << QPointF(1710, 6465);
    QTest::newRow("at the origin") << QRectF(0, 0, 3660, 5565) << QPointF(0, 5565);
    // Takes up the half-twip result of the docking table, 642.5 + 5895 = 6537.5, so the fraction
    // is carried from one docked window to the next.
    QTest::newRow("half twips") << QRectF(11650, 642.5, 3690, 5895) << QPointF(11650, 6537.5);
}

void tst_docking::passHexUnderPass() {
    QFETCH(QRectF, pass);
    QFETCH(QPointF, passHexRx);

    QCOMPARE(modDockingCalls::DockedPassHexRx(pass), passHexRx);
}

void tst_docking::windowsAsDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("sizable");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("box");
    QTest::addColumn<LogView::Mode>("mode");
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("text");

    // The main port's log holds "AT\r\n" and the pass-through port's "OK\r\n\xFF".
    QTest::newRow("frmHexRx") << "frmHexRx"
                              << "Receive Data (Hex format)" << false << Twips::size(10530, 585)
                              << Twips::rect(60, 0, 10395, 555) << LogView::Mode::Hex
                              << Fonts::arial(6, Fonts::Bold) << "41,54,0D,0A,";
    QTest::newRow("frmPassThruRx") << "frmPassThruRx"
                                   << "Pass-thru Port Data" << false << Twips::size(3660, 5565)
                                   << Twips::rect(0, 0, 3615, 5535) << LogView::Mode::Text
                                   << Fonts::terminal(6, Fonts::Bold) << "OK\r\n\u00FF";
    QTest::newRow("frmPassHexRx") << "frmPassHexRx"
                                  << "Passthru Data (Hex Format)" << true << Twips::size(3630, 600)
                                  << Twips::rect(0, 0, 3615, 615) << LogView::Mode::Hex
                                  << Fonts::arial(6, Fonts::Bold) << "4F,4B,0D,0A,FF,";
}

void tst_docking::windowsAsDesigned() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, sizable);
    QFETCH(QSize, client);
    QFETCH(QRect, box);
    QFETCH(LogView::Mode, mode);
    QFETCH(QFont, font);
    QFETCH(QString, text);
    // The views already exist, made in init, so this also checks that they follow bytes arriving
    // later. Both logs are filled for each row, so a view tied to the wrong port shows the wrong
    // text.
    modGlobalVars::MainPortLog().append("AT\r\n");
    modGlobalVars::PassPortLog().append("OK\r\n\xFF");
    std::map<QString, std::pair<QWidget*, LogView*>> forms{
        {"frmHexRx", {&Forms::instance<frmHexRx>(), Forms::instance<frmHexRx>().txtHexReceive()}},
        {"frmPassThruRx",
         {&Forms::instance<frmPassThruRx>(), Forms::instance<frmPassThruRx>().txtPassthruRx()}},
        {"frmPassHexRx",
         {&Forms::instance<frmPassHexRx>(), Forms::instance<frmPassHexRx>().txtPassHexRx()}},
    };
    const auto [form, log] = forms.at(name);

    QCOMPARE(form->windowTitle(), caption);
    // The size of a top-level widget leaves out its frame, so it compares directly with the layout
    // table.
    QCOMPARE(form->size(), client);
    // Equal minimum and maximum sizes are how a window is kept from being resized.
    QCOMPARE(form->minimumSize() == form->maximumSize(), !sizable);
    QCOMPARE(form->windowType(), sizable ? Qt::Window : Qt::Tool);
    const Qt::WindowFlags buttons = Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                    Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint;
    // With this hint Qt does not add its default title bar buttons, so the flags checked below are
    // the whole set.
    QVERIFY(form->windowFlags() & Qt::CustomizeWindowHint);
    QVERIFY(form->windowFlags() & Qt::WindowTitleHint);
    QVERIFY(!(form->windowFlags() & buttons));
    // Without a parent, a window is neither hidden nor deleted along with the main window.
    QVERIFY(!form->parentWidget());
    QCOMPARE(log->geometry(), box);
    QCOMPARE(log->mode(), mode);
    QCOMPARE(log->font(), font);
    QCOMPARE(log->backgroundColour(), QColor(0xE0, 0xE0, 0xE0));
    QCOMPARE(log->text(), text);

    // Empties the global logs for the next test and shows that the views follow a clear as well as
    // an append.
    modGlobalVars::MainPortLog().clear();
    modGlobalVars::PassPortLog().clear();
    QVERIFY(log->text().isEmpty());
}

void tst_docking::hexWindowHasTheMenuBackground() {
    // A theme whose system colours all differ, so that a fixed colour or the wrong one shows.
    const QPalette before = QApplication::palette();
    QPalette theme = before;
    theme.setColor(QPalette::Window, QColor(0x12, 0x34, 0x56));
    theme.setColor(QPalette::Base, QColor(0x65, 0x43, 0x21));
    theme.setColor(QPalette::Mid, QColor(0x22, 0x44, 0x66));
    theme.setColor(QPalette::Button, QColor(0x33, 0x55, 0x77));
    QApplication::setPalette(theme);
    // The window built in init came before the theme. It is unloaded and its deletion delivered at
    // once, so that the next instance call builds one under the new palette.
    Forms::unload<frmHexRx>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const frmHexRx& hex = Forms::instance<frmHexRx>();

    // The window follows the theme's Window colour, while its text box keeps light grey and black
    // whatever the theme says.
    QVERIFY(hex.autoFillBackground());
    QCOMPARE(hex.palette().color(QPalette::Window), QColor(0x12, 0x34, 0x56));
    QCOMPARE(hex.txtHexReceive()->backgroundColour(), QColor(0xE0, 0xE0, 0xE0));
    QCOMPARE(hex.txtHexReceive()->palette().color(QPalette::Text), QColor(Qt::black));
    // The palette belongs to the whole application, so it is put back for the tests that follow.
    QApplication::setPalette(before);
    QCOMPARE(Forms::instance<frmPassHexRx>().font(), Fonts::arial(8.25));
}

void tst_docking::dockProceduresMoveTheWindows() {
    frmPassThruRx& pass = Forms::instance<frmPassThruRx>();
    frmHexRx& hex = Forms::instance<frmHexRx>();
    frmPassHexRx& passHex = Forms::instance<frmPassHexRx>();
    pass.show();
    // A window has to be exposed before it can be painted, and waiting here keeps the paints of
    // its first showing out of the count.
    QVERIFY(QTest::qWaitForWindowExposed(&pass));
    EventCounter passEvents(pass);

    // The pass-through window is docked before the one below it, because DockPassHexRx uses its
    // anchor's present place. In the other order it would line up with the old one.
    modDockingCalls::DockPassThruRx(*m_main);
    modDockingCalls::DockHexRx(*m_main);
    modDockingCalls::DockPassHexRx();

    QCOMPARE(placeOf(pass), besideMain(*m_main));
    QCOMPARE(placeOf(hex), underMain(*m_main));
    QCOMPARE(placeOf(passHex), underPass(pass));
    // Guards against a docked place that happens to equal the design place, where the comparisons
    // above would prove nothing.
    QVERIFY(placeOf(pass) != QPointF(1710, 900));
    // Top first, then left: two moves, and a paint at once without the event loop.
    QCOMPARE(passEvents.moves, 2);
    QVERIFY(passEvents.paints >= 1);
    // Docking moves a hidden window without showing it.
    QVERIFY(!hex.isVisible());
}

void tst_docking::movingTheMainWindowCarriesAllThree_data() {
    QTest::addColumn<QString>("visible");

    QTest::newRow("all hidden") << "";
    QTest::newRow("all shown") << "HPX";
    QTest::newRow("hex window only") << "H";
}

void tst_docking::movingTheMainWindowCarriesAllThree() {
    QFETCH(QString, visible);
    frmPassThruRx& pass = Forms::instance<frmPassThruRx>();
    frmHexRx& hex = Forms::instance<frmHexRx>();
    frmPassHexRx& passHex = Forms::instance<frmPassHexRx>();
    hex.setVisible(visibleIn(visible, u'H'));
    pass.setVisible(visibleIn(visible, u'P'));
    passHex.setVisible(visibleIn(visible, u'X'));
    // This tick takes in the starting place, so that the moves below are seen as changes from a
    // known position.
    modTimerCalls::TrackFormPositions();

    // The targets are multiples of 15 twips, which are whole pixels, so the places can be compared
    // exactly.
    for (const QPointF to : {QPointF(3000, 2400), QPointF(45, 15), QPointF(6000, 105)}) {
        Forms::Move(*m_main, to.x(), to.y());
        modTimerCalls::TrackFormPositions();

        // For the first target, (3000, 2400), the hex window is due at (3000, 7695), the
        // pass-through window at (13590, 2235) and the one under it at (13590, 7860).
        QCOMPARE(placeOf(*m_main), to);
        QCOMPARE(placeOf(hex), underMain(*m_main));
        QCOMPARE(placeOf(pass), besideMain(*m_main));
        QCOMPARE(placeOf(passHex), underPass(pass));
    }
    // Carrying the windows along must not show a hidden one or hide a shown one.
    QCOMPARE(hex.isVisible(), visibleIn(visible, u'H'));
    QCOMPARE(pass.isVisible(), visibleIn(visible, u'P'));
    QCOMPARE(passHex.isVisible(), visibleIn(visible, u'X'));
}

void tst_docking::firstTickAtOrigin() {
    frmPassThruRx& pass = Forms::instance<frmPassThruRx>();
    frmHexRx& hex = Forms::instance<frmHexRx>();
    // The corner (0, 0) equals the freshly cleared tracking state, so the coming tick sees no move
    // of the main window.
    Forms::Move(*m_main, 0, 0);

    modTimerCalls::TrackFormPositions();

    // These two therefore keep their design places. The pass-through window at (1710, 900) does
    // differ from the cleared state, so the window anchored to it is docked, at 900 + 5625 = 6525.
    QCOMPARE(placeOf(pass), QPointF(1710, 900));
    QCOMPARE(placeOf(hex), QPointF(3990, 9135));
    QCOMPARE(placeOf(Forms::instance<frmPassHexRx>()), underPass(pass));

    // One pixel is enough to count as a move: the pass-through window is now due at (10605, -165)
    // and the hex window at (15, 5295).
    Forms::Move(*m_main, 15, 0);
    modTimerCalls::TrackFormPositions();

    QCOMPARE(placeOf(pass), besideMain(*m_main));
    QCOMPARE(placeOf(hex), QPointF(15, MainFrame.height()));
}

void tst_docking::draggedWindowsStayUntilTheirAnchorMoves() {
    frmPassThruRx& pass = Forms::instance<frmPassThruRx>();
    frmHexRx& hex = Forms::instance<frmHexRx>();
    frmPassHexRx& passHex = Forms::instance<frmPassHexRx>();
    for (QWidget* form : std::initializer_list<QWidget*>{&hex, &pass, &passHex})
        form->show();
    modTimerCalls::TrackFormPositions();

    // The main window stands still, so the two dragged windows stay put. The third is anchored to
    // the pass-through window and follows it to (600, 6375).
    Forms::Move(pass, 600, 750);
    Forms::Move(hex, 9000, 7500);
    modTimerCalls::TrackFormPositions();

    QCOMPARE(placeOf(pass), QPointF(600, 750));
    QCOMPARE(placeOf(hex), QPointF(9000, 7500));
    QCOMPARE(placeOf(passHex), underPass(pass));

    passHex.resize(Twips::size(6000, 1200));
    Forms::Move(passHex, 300, 300);
    // The frame after the resize serves as the reference, since its size must outlast the docking
    // further down.
    const QRectF resized = FrameOf(passHex);
    modTimerCalls::TrackFormPositions();
    QCOMPARE(FrameOf(passHex), resized);

    // One tick has to settle the whole chain: the pass-through window returns to the main window's
    // side, and the window below follows that new place in the same tick, keeping the size the
    // user gave it.
    Forms::Move(*m_main, 1500, 1200);
    modTimerCalls::TrackFormPositions();
    QCOMPARE(placeOf(pass), besideMain(*m_main));
    QCOMPARE(placeOf(hex), underMain(*m_main));
    QCOMPARE(FrameOf(passHex), QRectF(underPass(pass), resized.size()));
}

void tst_docking::quietTickMovesNothing() {
    frmPassThruRx& pass = Forms::instance<frmPassThruRx>();
    frmHexRx& hex = Forms::instance<frmHexRx>();
    frmPassHexRx& passHex = Forms::instance<frmPassHexRx>();
    for (QWidget* form : std::initializer_list<QWidget*>{&hex, &pass, &passHex}) {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    // Lets the windows settle and delivers what is still queued, so the counters start from rest.
    modTimerCalls::TrackFormPositions();
    QCoreApplication::processEvents();
    EventCounter passEvents(pass);
    EventCounter hexEvents(hex);
    EventCounter passHexEvents(passHex);
    // Earlier ticks have already recorded requests and reads, so both records start again here.
    m_ui->dockedForms.clear();
    m_ui->positionReads = 0;

    modTimerCalls::TrackFormPositions();

    QVERIFY(m_ui->dockedForms.empty());
    // A quiet tick reads positions four times and asks for no docking. Moves and repaints on each
    // tick would make the windows flicker.
    QCOMPARE(m_ui->positionReads, 4);
    for (const EventCounter* events : {&passEvents, &hexEvents, &passHexEvents}) {
        QCOMPARE(events->moves, 0);
        QCOMPARE(events->paints, 0);
    }
}

void tst_docking::checkBoxSequences_data() {
    QTest::addColumn<QString>("clicks");
    QTest::addColumn<QString>("visible");

    // H and P are the two boxes, 1 ticked and 0 cleared; visible lists the windows shown:
    // H frmHexRx, P frmPassThruRx, X frmPassHexRx.
    QTest::newRow("hex alone") << "H1"
                               << "H";
    QTest::newRow("pass alone") << "P1"
                                << "P";
    QTest::newRow("hex, then pass") << "H1 P1"
                                    << "HPX";
    QTest::newRow("pass, then hex") << "P1 H1"
                                    << "HPX";
    QTest::newRow("clearing hex hides pass hex") << "H1 P1 H0"
                                                 << "P";
    QTest::newRow("clearing pass hides pass hex") << "H1 P1 P0"
                                                  << "H";
    QTest::newRow("ticking hex again") << "H1 P1 H0 H1"
                                       << "HPX";
    QTest::newRow("ticking pass again") << "P1 H1 P0 P1"
                                        << "HPX";
    QTest::newRow("both cleared") << "H1 P1 H0 P0"
                                  << "";
    QTest::newRow("hex cleared alone") << "H1 H0"
                                       << "";
    // Order does not matter here: H0 finds nothing to hide, and H1 then completes the pair, which
    // brings up the third window. In the table X appears exactly when both boxes end up ticked.
    QTest::newRow("pass on, hex off and on") << "P1 H0 H1"
                                             << "HPX";
    QTest::newRow("nothing ticked") << ""
                                    << "";
}

void tst_docking::checkBoxSequences() {
    QFETCH(QString, clicks);
    QFETCH(QString, visible);

    // Skipping empty parts makes the empty string a list of no clicks. "H1 P0" would become a call
    // with 1 for the hex box and then one with 0 for the other.
    for (const QString& click : clicks.split(u' ', Qt::SkipEmptyParts)) {
        const int value = click[1] == u'1' ? 1 : 0;
        if (click[0] == u'H')
            modDockingCalls::ViewHexWindowClicked(value);
        else
            modDockingCalls::ViewPassthruDataClicked(value);
    }

    QCOMPARE(Forms::instance<frmHexRx>().isVisible(), visibleIn(visible, u'H'));
    QCOMPARE(Forms::instance<frmPassThruRx>().isVisible(), visibleIn(visible, u'P'));
    QCOMPARE(Forms::instance<frmPassHexRx>().isVisible(), visibleIn(visible, u'X'));
}

void tst_docking::theMainWindowsTimerKeepsThemDocked() {
    // Set before frmMain is created, so that the ports named by these variables lead to a path
    // that does not exist instead of to a real device.
    for (int n = 1; n <= 6; ++n)
        qputenv(QByteArray("QUILLON_COM") + QByteArray::number(n), "/nonexistent/quillon-com");
    frmMain& main = Forms::instance<frmMain>();
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    frmPassThruRx& pass = Forms::instance<frmPassThruRx>();
    frmHexRx& hex = Forms::instance<frmHexRx>();
    frmPassHexRx& passHex = Forms::instance<frmPassHexRx>();
    // A real click takes the path through the box itself. It shows the hex window alone, so the
    // checks below also cover two windows that are docked while hidden.
    QTest::mouseClick(main.chkViewHexWindow(), Qt::LeftButton);
    QVERIFY(hex.isVisible());
    QVERIFY(!pass.isVisible());

    Forms::Move(main, 1200, 900);

    // Nothing calls TrackFormPositions here. QTRY_COMPARE runs the event loop until the places
    // agree or time runs out, which leaves the moving to frmMain's own timer.
    QTRY_COMPARE(placeOf(hex), underMain(main, frameOfMain(main)));
    QTRY_COMPARE(placeOf(pass), besideMain(main, frameOfMain(main)));
    QTRY_COMPARE(placeOf(passHex), underPass(pass));

    Forms::Move(pass, 600, 750);

    QTRY_COMPARE(placeOf(passHex), underPass(pass));
    // Gives the event loop more time to move a window wrongly; the dragged window and the hex
    // window must still be where they were.
    QTest::qWait(20);
    QCOMPARE(placeOf(pass), QPointF(600, 750));
    QCOMPARE(placeOf(hex), underMain(main, frameOfMain(main)));
}

void tst_docking::aWindowFramedLateIsDockedAgain() {
    for (int n = 1; n <= 6; ++n)
        qputenv(QByteArray("QUILLON_COM") + QByteArray::number(n), "/nonexistent/quillon-com");
    frmMain& main = Forms::instance<frmMain>();
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QCoreApplication::sendPostedEvents();
    // A pass-through window that was never on screen has no frame yet when it is docked.
    Forms::unload<frmPassThruRx>();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frmPassThruRx& pass = Forms::instance<frmPassThruRx>();
    modDockingCalls::DockPassThruRx();
    // Makes sure the case is real: the window must be out of place before it is shown. placeOf
    // takes off 30 twips of border that an unframed window does not have.
    QVERIFY(placeOf(pass) != besideMain(main, frameOfMain(main)));

    // Showing the window gives it its frame. The checks that follow wait for the docking to be
    // repeated with the right outer size, and for the lower window to follow.
    modDockingCalls::ViewPassthruDataClicked(1);

    QTRY_COMPARE(placeOf(pass), besideMain(main, frameOfMain(main)));
    QTRY_COMPARE(placeOf(Forms::instance<frmPassHexRx>()), underPass(pass));
}

void tst_docking::closeRequestsAreRefused_data() {
    QTest::addColumn<QString>("form");
    QTest::newRow("frmHexRx") << "frmHexRx";
    QTest::newRow("frmPassThruRx") << "frmPassThruRx";
    QTest::newRow("frmPassHexRx") << "frmPassHexRx";
}

void tst_docking::closeRequestsAreRefused() {
    QFETCH(QString, form);
    QWidget* window = form == u"frmHexRx" ? static_cast<QWidget*>(&Forms::instance<frmHexRx>())
                      : form == u"frmPassThruRx"
                          ? static_cast<QWidget*>(&Forms::instance<frmPassThruRx>())
                          : &Forms::instance<frmPassHexRx>();
    window->show();
    // windowHandle is null until a native window exists, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // What the window manager's close button asks for, through the native window.
    QVERIFY(!window->windowHandle()->close());

    QVERIFY(window->isVisible());
    // Refusing means more than staying visible: the form objects must survive, since the program
    // goes on using them.
    QVERIFY(Forms::existing<frmHexRx>() && Forms::existing<frmPassThruRx>() &&
            Forms::existing<frmPassHexRx>());
    // The refusal concerns close requests; the program can still hide the window itself.
    window->hide();
    QVERIFY(!window->isVisible());
}

QTEST_MAIN(tst_docking)
#include "tst_docking.moc"
