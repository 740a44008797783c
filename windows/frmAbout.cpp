/*
 * Builds the About dialog, fills in its texts and starts a system information tool on request. The
 * constructor creates and places the controls before Form_Load() writes into them, and every way
 * of closing runs through done(), which also unloads the single instance. The button leads to
 * StartSysInfo(), which without a registry tries a local viewer and then the program's own page,
 * and otherwise looks up the tool's path with GetKeyValue(). That look-up uses whichever registry
 * is current, so a replacement changes the path taken here too.
 */
#include "windows/frmAbout.h"

#include "windows/SystemInfo.h"
#include "windows/frmSysInfo.h"
#include "windows/toolkit/Colours.h"
#include "windows/toolkit/Controls.h"
#include "windows/toolkit/Fonts.h"
#include "windows/toolkit/Forms.h"
#include "windows/toolkit/MessageBox.h"
#include "windows/toolkit/Twips.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QVersionNumber>

#include <algorithm>
#include <cstdint>

namespace {

// Query value, set value, create sub-key, enumerate sub-keys, notify, create link, read control.
constexpr std::uint32_t KeyAccess = 0x2003F;
// Serves as the buffer's length, as the capacity told to the registry and as the upper limit on
// the size it reports, so the three cannot drift apart. On Windows a longer value makes the query
// fail.
constexpr std::uint32_t ValueBufferSize = 1024;

const QLatin1StringView SysInfoUnavailable("System Information Is Unavailable At This Time");

// Fixes the text colour so that it does not follow the desktop's theme.
void setBlack(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
}

// A plain child widget does not paint its own background, so without the auto-fill the line would
// stay invisible.
QFrame* makeLine(QWidget* parent, const QColor& colour) {
    auto* line = new QFrame(parent);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, colour);
    line->setPalette(palette);
    return line;
}

// The registry hands numbers over least significant byte first.
std::uint32_t littleEndianNumber(const QByteArray& bytes) {
    // Runs from the highest byte down, shifting what it has by 8 bits each time: 2A 01 00 00 gives
    // 0x12A, or 298. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended
    // over the rest. Bytes beyond the fourth are ignored, and empty input gives 0.
    std::uint32_t number = 0;
    for (qsizetype i = std::min<qsizetype>(bytes.size(), 4) - 1; i >= 0; --i)
        number = (number << 8) | static_cast<unsigned char>(bytes[i]);
    return number;
}

// Starts a program by its own path, never through a shell, and only a regular executable file.
bool startProgram(const QString& path) {
    const QFileInfo program(path);
    // A relative name would depend on the working directory or the search path, so it is refused.
    // As the whole text must name a file, a value with arguments after the path is refused as
    // well.
    if (!program.isAbsolute() || !program.isFile() || !program.isExecutable())
        return false;
    return QProcess::startDetached(program.absoluteFilePath(), {});
}

} // namespace

frmAbout::frmAbout() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon.png")));
    setFont(Fonts::msSansSerif(8.25));
    Forms::setFixedClientSize(*this, 5730, 3555);

    imgLogo = Controls::image(this, "imgLogo", QStringLiteral(":/resources/icon.png"));
    lblTitle = Controls::label(this, "lblTitle", {}, Fonts::arial(12, Fonts::BoldItalic));
    lblVersion = Controls::label(this, "lblVersion", {}, Fonts::arial(8.25));
    lblDescription = Controls::label(this, "lblDescription", {}, Fonts::arial(8.25));
    Image1 = Controls::image(this, "Image1", QStringLiteral(":/resources/logo.png"));
    // The grey line lies over the upper half of the wider white one: an etched separator.
    Line1[0] = makeLine(this, Colours::fromBgr(0x00FFFFFF));
    Line1[1] = makeLine(this, Colours::fromBgr(0x00808080));
    lblDisclaimer =
        Controls::label(this, "lblDisclaimer", {}, Fonts::arialNarrow(8.25, Fonts::Italic));
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));

    Twips::place(imgLogo, 0, 120, 915, 885);
    Twips::place(lblTitle, 1020, 60, 3885, 300);
    Twips::place(lblVersion, 1050, 360, 3885, 225);
    Twips::place(lblDescription, 1050, 660, 3885, 1170);
    Twips::place(Image1, 1800, 1860, 2205, 405);
    // Both lines start at 2340 and end at 5654 across; the grey one is 15 twips high and the white
    // one 30, so 15 twips of white show below. The grey one is on top because it was created
    // later.
    Twips::place(Line1[1], 90, 2340, 5654 - 90, 15);
    Twips::place(Line1[0], 105, 2340, 5654 - 105, 30);
    Twips::place(lblDisclaimer, 135, 2445, 3990, 1005);
    Twips::place(cmdOK, 4245, 2625, 1260, 345);
    Twips::place(cmdSysInfo, 4260, 3075, 1245, 345);

    setBlack(lblTitle);
    setBlack(lblDescription);
    setBlack(lblDisclaimer);
    lblDescription->setWordWrap(true);
    lblDisclaimer->setWordWrap(true);
    Image1->setFrameShape(QFrame::Box);
    Image1->setFrameShadow(QFrame::Plain);
    cmdOK->setDefault(true);

    // accept() ends in done(), so OK unloads the dialog just as the close button does.
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::StartSysInfo);

    // Has to come after the labels are created, since it sets their texts.
    Form_Load();
}

void frmAbout::showModeless() {
    frmAbout& about = Forms::instance<frmAbout>();
    // Centred when first shown, and again once the window manager has framed it.
    if (!about.isVisible()) {
        Forms::centre(about);
        Forms::whenFramed(about, [&about] { Forms::centre(about); });
    }
    // show() does nothing for a dialog that is already open, so raising and activating bring it to
    // the front.
    about.show();
    about.raise();
    about.activateWindow();
}

void frmAbout::Form_Load() {
    const QString title = QCoreApplication::applicationName();
    // Parts missing from the version string count as 0, so "1.2" is shown as "Version 1.2.0".
    const QVersionNumber version =
        QVersionNumber::fromString(QCoreApplication::applicationVersion());

    // 1. The caption.
    setWindowTitle(QStringLiteral("About ") + title);
    // 2. The version, as major.minor.revision.
    lblVersion->setText(QStringLiteral("Version %1.%2.%3")
                            .arg(version.majorVersion())
                            .arg(version.minorVersion())
                            .arg(version.microVersion()));
    // 3. The title.
    lblTitle->setText(title);
    // 4. Five lines joined by carriage returns; a label breaks its lines at line feeds.
    const QString description = QStringLiteral("- Test and Analyze RS-232 serial data\r"
                                               "- Send/Receive ASCII and HEX values\r"
                                               "- Control RS-232 equipment\r"
                                               "- Emulate Device reponses to RS-232 controllers\r"
                                               "- connect inline between two 'talking' devices");
    lblDescription->setText(QString(description).replace(u'\r', u'\n'));
    // 5. The disclaimer.
    lblDisclaimer->setText(
        QStringLiteral("Warning:  This program should only be used for RS-232 protocol analysis "
                       "only.  Oskarn and the author are not responsible for any unforeseen use "
                       "or misuse of this program.  Please report any faults to "
                       "'support@oskarn.example'."));
}

void frmAbout::done(int result) {
    // The base class hides the dialog and sends its signals first, while the instance is still
    // there. Unloading comes last, and no member may be used after it.
    QDialog::done(result);
    Unload();
}

void frmAbout::Unload() {
    Forms::unload<frmAbout>();
}

void frmAbout::StartSysInfo() {
    // Where there is no registry a viewer of this system stands in for the tool, or else
    // Quillon's own page of the facts asked for first.
    if (!Registry::current().exists()) {
        // An empty result covers both no viewer installed and none that would start.
        if (SystemInfo::startViewer().isEmpty())
            frmSysInfo::showModeless();
        return;
    }
    QString path;
    if (GetKeyValue(Registry::Root::LocalMachine,
                    QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                    QStringLiteral("PATH"), path)) {
        // Once this value has been read the search ends here: if the program does not start, the
        // user is told and the second location is not tried.
        if (!startProgram(path))
            MessageBox::show(SysInfoUnavailable);
        return;
    }
    if (GetKeyValue(Registry::Root::LocalMachine,
                    QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                    QStringLiteral("MSINFO"), path)) {
        // This value names a folder rather than a program, so the file name is added. A missing
        // file or a failed start falls through to the message below.
        const QString program = QDir(path).filePath(QStringLiteral("MSINFO32.EXE"));
        if (QFileInfo::exists(program) && startProgram(program))
            return;
    }
    MessageBox::show(SysInfoUnavailable);
}

bool frmAbout::GetKeyValue(Registry::Root root, const QString& keyPath, const QString& valueName,
                           QString& valueText) {
    Registry& registry = Registry::current();
    Registry::Key key{};
    if (!registry.openKey(root, keyPath.toLocal8Bit(), KeyAccess, key)) {
        valueText.clear();
        return false;
    }
    QByteArray buffer(ValueBufferSize, '\0');
    std::uint32_t type = 0;
    std::uint32_t size = ValueBufferSize;
    // From here on the key is open, so this early return closes it just as the normal end does.
    if (!registry.queryValue(key, valueName.toLocal8Bit(), type, buffer.data(), size)) {
        valueText.clear();
        registry.closeKey(key);
        return false;
    }
    // The call never writes past the buffer, whatever size it reports.
    const qsizetype written = std::min(size, ValueBufferSize);
    // A stored string usually counts its closing NUL: "C:\A" arrives as 5 bytes and 4 are kept.
    // Testing written first avoids reading before the buffer when the value is empty. A number may
    // lose its top byte here too, but only if that is zero, so 2A 01 00 00 still reads as 298.
    const qsizetype kept = written > 0 && buffer[written - 1] == '\0' ? written - 1 : written;
    const QByteArray cut = buffer.left(kept);
    if (type == Registry::RegSz)
        valueText = QString::fromLocal8Bit(cut);
    else if (type == Registry::RegDword)
        valueText = QString::number(littleEndianNumber(cut));
    registry.closeKey(key);
    return true;
}
