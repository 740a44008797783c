#pragma once

#include "serial/Frontend.h"
#include "serial/MSComm.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Settings, open and close, the send string and the LED flashes.
namespace modCommPortCalls {

// The baud group's eleventh option takes any whole rate in this range.
constexpr qint32 MinimumOtherBaud = 50;
constexpr qint32 MaximumOtherBaud = 4000000;
constexpr int OtherBaudOption = 10;
// The rates the eleventh option offers: those boards and instruments commonly use.
inline constexpr qint32 OfferedOtherBauds[] = {14400,  28800,   31250,   74880,   76800,
                                               128000, 230400,  250000,  460800,  500000,
                                               921600, 1000000, 1500000, 2000000, 3000000};

void SetDefaultPortConfiguration();
// While a port is open the configuration cannot change: says so, as the settings menu item
// does, and returns true; false while both ports are closed.
bool ConfigurationLocked();
// Takes the dialog's selection onto the controls and into the record; refused (with the
// message of ConfigurationLocked) while a port is open. True when it was applied.
bool ApplyPortSettings();
void CopyPortSettingsToPassPort();

// A start in a known state, as the command line asks for it; a field left empty keeps what the
// settings dialog holds.
struct StartChoice {
    std::optional<QString> settings;     // "19200,E,7,2"
    std::optional<int> replicatePortNum; // 0 (none) to 6
    std::optional<int> handshaking;      // 0 to 3, as Handshaking counts
};

// Selects in the dialog's selection the options whose settings text is this one ("9600,N,8,1");
// false, and nothing changed, when the dialog offers no such choice.
[[nodiscard]] bool SelectSettings(DialogSelection& selection, const QString& settings);
// Chooses each field of the start in the settings dialog, as a user would, then applies the
// dialog's selection as its OK button does.
void ApplyStartChoice(const StartChoice& choice);

void OpenPorts();
void ClosePorts();
// After a fault on one port: takes what each port received into its log, relays what can
// still be relayed, closes both ports and says once what failed. notSent bytes bound for
// notSentTo were lost with the fault.
void CloseAfterFault(const MSComm* failed, const CommError& error,
                     const MSComm* notSentTo = nullptr, qint64 notSent = 0);

void AddToStringToSend(const QByteArray& bytes);
void RefreshStringToSend();
void ClearStringToSend();
void SendString();
void AddAsciiBytes();
void AddCharCode();
void AddControlCode(char code);

void FlashMainPortTxLed();
void FlashMainPortRxLed();
void FlashPassPortTxLed();
void FlashPassPortRxLed();

void ClearReceiveBuffer();

} // namespace modCommPortCalls
